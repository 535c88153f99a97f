#include "engine/sd_comm_thread.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/etarvo.h"
#include "engine/frame.h"
#include "firmware/catalogue.h"
#include "firmware/names.h"

namespace engine {
namespace {

// Device classes of the loggers that carry an SD controller, and their routes.
constexpr uint16_t kClassK1B = 26113;
constexpr uint16_t kClassK4 = 26117;
constexpr uint16_t kClassK5 = 26118;
constexpr uint16_t kClassK6 = 26119;
// The class that SD-controller images carry.
constexpr uint16_t kSdCardClass = 26122;
constexpr uint16_t kRequiredBootloader = 2;

// Sub-commands of routed frames.
constexpr uint8_t kSubWake1 = 1;
constexpr uint8_t kSubWake2 = 3;
constexpr uint8_t kSubWake3 = 2;
constexpr uint8_t kSubFetch = 10;
constexpr uint8_t kSubCommit = 11;
constexpr uint8_t kSubWord = 0x80;  // + word index 0..16

// Controller request values.
constexpr uint8_t kRequestStart = 32;
constexpr uint8_t kRequestBegin = 49;
constexpr uint8_t kRequestEnd = 50;

constexpr uint8_t kIdentLength = 10;
constexpr uint8_t kRecordLength = 68;  // count, address, type, 64 data bytes
constexpr uint8_t kDataBytes = 64;
constexpr int kWords = 17;
constexpr int kTries = 6;  // decreased before each try: five tries
constexpr int kPolls = 5;

// Step offsets of the status notifications.
constexpr int32_t kStepIdent = 256;
constexpr int32_t kStepBegin = 512;
constexpr int32_t kStepLine = 768;
constexpr int32_t kStepEnd = 1024;

// Failure codes.
constexpr int32_t kNoUpdateForClass = Code(TFailure::NoUpdateForClass);
constexpr int32_t kLoggerNotReady = Code(TFailure::LoggerNotReady);
constexpr int32_t kLastLineWrong = Code(TFailure::LastLineWrong);
constexpr int32_t kConversionError = Code(TFailure::ConversionError);
constexpr int32_t kProgrammingError = Code(TFailure::ProgrammingError);
constexpr int32_t kNoMatchingImage = Code(TFailure::NoMatchingImage);
constexpr int32_t kWrongControllerAnswer = Code(TFailure::WrongControllerAnswer);

constexpr const char* kEndOfFile = ":00000001FF";

}  // namespace


TWorkerClass TSDCommThread::Class() {
  return [](const TWorkerEnv& env, int32_t cmd, const std::string& sPort) -> std::unique_ptr<TCommThread> {
    return std::make_unique<TSDCommThread>(env, cmd, sPort);
  };
}

void TSDCommThread::RunProcedure() { ProgramImage(IdentifyAndSelect()); }

uint8_t TSDCommThread::Routed(uint8_t sub, uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3) {
  SendCommand(true, RouteCommand, RouteParameter, sub, d0, d1, d2, d3);
  return FRxBuffer[1];
}

uint8_t TSDCommThread::ControllerRequest(uint8_t v) {
  Routed(kSubWord + 0, 1, 0, 0, 5);
  Routed(kSubWord + 1, v, 0, 0, 0);
  return Routed(kSubCommit, 0, 0, 0, 5);
}

int32_t TSDCommThread::IdentifyAndSelect() {
  // Identify the logger.
  SendCommand(true, 1);
  const uint16_t deviceClass = MakeWord(FRxBuffer[2], FRxBuffer[3]);
  const uint16_t deviceVersion = MakeWord(FRxBuffer[4], FRxBuffer[5]);
  Notify(kNotifyDeviceClass, deviceClass);
  Notify(kNotifyVersion, deviceVersion);

  // Route check; the route follows from the class.
  if (deviceClass == kClassK1B || deviceClass == kClassK5 || deviceClass == kClassK6) {
    RouteCommand = 5;
    RouteParameter = 20;
  } else if (deviceClass == kClassK4) {
    RouteCommand = 2;
    RouteParameter = 200;
  } else {
    throw ETarvo(kNoUpdateForClass);
  }
  SendCommand(true, RouteCommand, RouteParameter);
  if (FRxBuffer[0] >= 32) throw ETarvo(kLoggerNotReady);

  // Wake the controller; it needs its time before the second step.
  Routed(kSubWake1);
  Pause(2000);
  Routed(kSubWake2);
  Routed(kSubWake3);

  const uint8_t startStatus = ControllerRequest(kRequestStart);
  if (startStatus != 0) {
    Notify(kNotifyTxStatusError, startStatus);
    throw ETarvo(kWrongControllerAnswer);
  }
  const uint8_t fetchStatus = Routed(kSubFetch, 0, 0, 0, kIdentLength);
  if (fetchStatus != 0) {
    Notify(kNotifyRxStatusError, fetchStatus);
    throw ETarvo(kWrongControllerAnswer);
  }
  std::array<uint8_t, 12> ident{};
  for (int w = 0; w < 3; ++w) {
    Routed(static_cast<uint8_t>(kSubWord + w));
    for (int j = 0; j < 4; ++j) ident[4 * w + j] = static_cast<uint8_t>(~FRxBuffer[3 + j]);
  }
  if (ident[0] != 6 || ident[1] != 0 || ident[2] != 0 || ident[3] != 5) {
    Notify(kNotifyRxStatusError, kStepIdent + fetchStatus);
    throw ETarvo(kWrongControllerAnswer);
  }
  const uint16_t platform = firmware::ValidPlatform(MakeWord(ident[4], ident[5]));
  const uint16_t print = firmware::ValidPrint(MakeWord(ident[6], ident[7]));
  const uint16_t controllerVersion = MakeWord(ident[8], ident[9]);
  FControllerVersion = controllerVersion;
  Notify(kNotifyPlatform, platform);
  Notify(kNotifyPrint, print);
  Notify(kNotifyUpdateClass, kSdCardClass);
  Notify(kNotifyVersion, controllerVersion);

  // Image selection: a loaded file is the only candidate, else the built-in images.
  firmware::TFirmwareCatalogue& catalogue = Context().Catalogue;
  std::vector<int32_t> candidates;
  if (catalogue.SelectedImage.load() == 0) {
    candidates.push_back(0);
  } else {
    for (int32_t i = 1; i <= firmware::BuiltInImageCount(); ++i) candidates.push_back(i);
  }
  catalogue.SelectedImage.store(-1);
  for (int32_t i : candidates) {
    Notify(kNotifyImageCandidate, i);
    const firmware::TBl3FileHeader header = catalogue.ImageHeader(i);
    const bool classFits = !Context().Settings.CheckClass || header.tarvo_class == kSdCardClass;
    if (classFits && header.tarvo_platform == platform && header.tarvo_print == print &&
        header.tarvo_bl == kRequiredBootloader) {
      catalogue.SelectedImage.store(i);
      break;
    }
  }
  if (catalogue.SelectedImage.load() == -1) throw ETarvo(kNoMatchingImage);

  const int32_t nLast = catalogue.SelectedImageLastLineIndex();
  if (nLast < 1 || catalogue.SelectedImageLine(nLast) != kEndOfFile) throw ETarvo(kLastLineWrong);
  Notify(kNotifyImageChosen, FCmd);
  return nLast;
}

void TSDCommThread::CheckWholeImage(int32_t nLast) {
  // Found only when its turn came, a bad line would leave every earlier
  // record written and the controller without a working firmware.
  for (int32_t n = 0; n < nLast; ++n) {
    FHex.HexLine = Context().Catalogue.SelectedImageLine(n);
    if (!FHex.DecodeHexLine()) {
      Notify(kNotifyLineConversionError, n);
      throw ETarvo(kConversionError);
    }
  }
}

void TSDCommThread::AwaitProgrammingRecorded() {
  TUpdateContext& ctx = Context();
  if (!ctx.RecordsProgramming.load()) return;
  ctx.ProgrammingGate = TUpdateContext::kGatePending;
  Notify(kNotifyProgrammingBegins, FCmd);
  // The front end writes the run's entry to disk and answers; a cancel while
  // it does ends the run before anything on the controller changed.
  for (;;) {
    const int gate = ctx.ProgrammingGate.load();
    if (gate == TUpdateContext::kGateOpen) return;
    if (gate == TUpdateContext::kGateRefused) throw ETarvo(Code(TFailure::NotRecorded));
    if (ctx.CancelRequested.load()) throw ETarvo(Code(TFailure::Cancelled));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TSDCommThread::ProgramImage(int32_t nLast) {
  CheckWholeImage(nLast);
  AwaitProgrammingRecorded();
  const uint8_t beginStatus = ControllerRequest(kRequestBegin);
  if (beginStatus != 0) {
    Notify(kNotifyTxStatusError, kStepBegin + beginStatus);
    throw ETarvo(kWrongControllerAnswer);
  }
  // From here on the controller's old firmware is being replaced; only a
  // completed run leaves it whole again.
  Context().FirmwareIncomplete = true;
  Context().ProgrammingBegun = true;
  for (int32_t n = 0; n < nLast; ++n) {
    ProgramLine(n);
    ReportProgress(n, nLast);
  }

  // End of programming: the controller may need a moment to finish.
  for (int tries = kTries;;) {
    if (--tries <= 0) throw ETarvo(kProgrammingError);
    const uint8_t status = ControllerRequest(kRequestEnd);
    if (status == 0) break;
    Notify(kNotifyTxStatusError, kStepEnd + status);
    Pause(500);
  }
  Pause(500);
  RestartController();
  Context().FirmwareIncomplete = false;
}

void TSDCommThread::RestartController() {
  Routed(kSubWake1);
  Pause(2000);
  Routed(kSubWake3);
}

void TSDCommThread::ProgramLine(int32_t n) {
  FHex.HexLine = Context().Catalogue.SelectedImageLine(n);
  const std::string lineText = FHex.HexLine;
  if (!FHex.DecodeHexLine()) {
    Notify(kNotifyLineConversionError, n);
    throw ETarvo(kConversionError);
  }
  // Every try writes the line's own record, never what an earlier try read back.
  std::array<uint8_t, kRecordLength> record{};
  std::copy_n(FHex.HexRecord.begin(), kRecordLength, record.begin());

  for (int tries = kTries;;) {
    if (--tries <= 0) throw ETarvo(kProgrammingError);
    std::copy(record.begin(), record.end(), FHex.HexRecord.begin());
    if (FHex.HexRecord[0] != kDataBytes || FHex.HexRecord[3] != 0) return;

    for (int i = 0; i < kWords; ++i) {
      Routed(static_cast<uint8_t>(kSubWord + i), FHex.HexRecord[4 * i], FHex.HexRecord[4 * i + 1],
             FHex.HexRecord[4 * i + 2], FHex.HexRecord[4 * i + 3]);
    }
    const uint8_t commitStatus = Routed(kSubCommit, 0, 0, 0, kRecordLength);
    if (commitStatus != 0) {
      Notify(kNotifyTxStatusError, kStepLine + commitStatus);
      continue;
    }
    uint8_t pollStatus = 0;
    for (int poll = 0; poll < kPolls; ++poll) {
      pollStatus = Routed(kSubFetch, 0, 0, 0, kRecordLength);
      if (pollStatus == 0) break;
    }
    if (pollStatus != 0) {
      Notify(kNotifyRxStatusError, kStepLine + pollStatus);
      continue;
    }
    for (int i = 0; i < kWords; ++i) {
      Routed(static_cast<uint8_t>(kSubWord + i));
      for (int j = 0; j < 4; ++j) FHex.HexRecord[4 * i + j] = static_cast<uint8_t>(~FRxBuffer[3 + j]);
    }
    if (!FHex.EncodeHexLine() || FHex.HexLine != lineText) {
      Notify(kNotifyLineVerifyError, n);
      continue;
    }
    return;
  }
}

}  // namespace engine
