#include "cli/run_recorder.h"

#include <cstdio>

#include "firmware/names.h"
#include "sdcard_version.h"

namespace cli {
namespace {

uint16_t Low16(int32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }

std::string Format(const char* pattern, int a, int b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, pattern, a, b);
  return buf;
}

}  // namespace

std::string VersionText(int32_t version) { return Format("%d.%.2d", (version >> 8) & 0xFF, version & 0xFF); }

TRunRecorder::TRunRecorder(std::string port) {
  result_.toolVersion = sdcard::kVersion;
  result_.port = std::move(port);
  result_.start = std::chrono::system_clock::now();
}

engine::TWorkerClass TRunRecorder::Observe(engine::TWorkerClass inner) {
  return [this, inner = std::move(inner)](const engine::TWorkerEnv& env, int32_t cmd, const std::string& port) {
    // The runner's queue is the same for every worker of a session; the
    // previous worker is joined before the next one is created.
    tee_.target = env.sink;
    engine::TWorkerEnv teed = env;
    teed.sink = &tee_;
    return inner(teed, cmd, port);
  };
}

void TRunRecorder::TTee::Post(int32_t code, int32_t value) {
  // Noted before it is passed on: once the runner sees the final
  // notification, the recorder already holds everything before it.
  owner_.Note(code, value);
  target.load()->Post(code, value);
}

void TRunRecorder::Note(int32_t code, int32_t value) {
  std::lock_guard lock(mutex_);
  switch (code) {
    case engine::kNotifyDeviceClass:
      result_.loggerClass = Low16(value);
      result_.loggerName = firmware::DeviceClassName(Low16(value));
      controllerNext_ = false;
      break;
    case engine::kNotifyVersion:
      // A restart identifies the controller again; the version before the
      // update is the first one read.
      if (controllerNext_) {
        if (result_.controllerVersion.empty()) result_.controllerVersion = VersionText(value);
      } else {
        result_.loggerVersion = Format("%d.%d", (value >> 8) & 0xFF, value & 0xFF);
      }
      break;
    case engine::kNotifyPlatform: result_.controllerPlatform = firmware::PlatformName(Low16(value)); break;
    case engine::kNotifyPrint: result_.controllerPrint = firmware::PrintName(Low16(value)); break;
    case engine::kNotifyUpdateClass: controllerNext_ = true; break;
    case engine::kNotifyFailure:
      result_.resultCode = value;
      failed_ = true;
      break;
    case engine::kNotifyDone:
      result_.resultCode = 0;
      failed_ = false;
      break;
    default: break;
  }
}

TRunResult TRunRecorder::Finish(const engine::TUpdateContext& context, int exitStatus, int restarts,
                                const std::string& resultText, const std::string& imageFile) {
  std::lock_guard lock(mutex_);
  TRunResult r = result_;
  r.end = std::chrono::system_clock::now();
  r.exitStatus = exitStatus;
  // Restarts that ran out end on a repeat or a programming error, not on a failure code.
  if (exitStatus != 0 && (!failed_ || r.resultCode == 0)) r.resultCode = exitStatus;
  if (exitStatus == 0) r.resultCode = 0;
  r.resultText = resultText;
  r.restarts = restarts;
  r.firmwareIncomplete = context.FirmwareIncomplete.load();
  const int32_t index = context.Catalogue.SelectedImage.load();
  if (index >= 0) {
    r.imageIndex = index;
    const firmware::TBl3FileHeader h = context.Catalogue.ImageHeader(index);
    r.imageVersion = Format("%d.%.2d", h.tarvo_verH, h.tarvo_verL);
    r.imageBootloader = Format("%d.%d", h.tarvo_bl, h.tarvo_bl_ver);
    if (index == 0) r.imageFile = imageFile;
  }
  return r;
}

}  // namespace cli
