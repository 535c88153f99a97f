#pragma once
// The session library's names as the command line uses them.
#include "session/exit_status.h"
#include "session/firmware_load.h"
#include "session/history.h"
#include "session/history_stream.h"
#include "session/port_run.h"
#include "session/run_result.h"
#include "session/scheduler.h"
#include "session/update_runner.h"
#include "session/usb_identity.h"

namespace cli {

using session::AppendHistory;
using session::CombinedExitStatus;
using session::DefaultHistoryPath;
using session::DescribeUsb;
using session::ExitStatusForFailure;
using session::IRunnerOutput;
using session::IsoTime;
using session::kMixedFailures;
using session::LoadFirmware;
using session::ReadHistory;
using session::ScanHistory;
using session::THistoryScan;
using session::kMaxHistoryLineBytes;
using session::RunPort;
using session::THistoryRead;
using session::TLoadedFile;
using session::TPortRunOptions;
using session::TRunResult;
using session::TScheduler;
using session::TUsbIdentity;
using session::UsbIdentityOf;
using session::ToJson;

}  // namespace cli
