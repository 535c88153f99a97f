/*
 * Turns one worker notification, a code with a value, into the ordered list of outputs that a
 * front end carries out. ReactToNotification chooses the case, and the helpers build the texts and
 * append one output per kind. Nothing is kept between calls; besides its arguments the code reads
 * the catalogue, whose selected image supplies the class and version in the texts. Order matters,
 * since some outputs undo or depend on earlier ones.
 */
#include "engine/reactions.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "engine/notifications.h"
#include "firmware/names.h"

namespace engine {
namespace {

__attribute__((format(printf, 1, 2))) std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text;
  if (needed > 0) {
    // One extra byte for the terminating null that vsnprintf writes: 5 characters need 6 bytes,
    // then the text is cut back to 5.
    text.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, again);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(again);
  return text;
}

// Keeps the low 16 bits for the name lookups: 65537 gives 1, -1 gives 65535.
uint16_t Low16(int32_t value) { return static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF); }

firmware::TBl3FileHeader HeaderOf(const TReactionInputs& in, int32_t index) {
  if (in.catalogue != nullptr) return in.catalogue->ImageHeader(index);
  firmware::TBl3FileHeader none;
  none.tarvo_class = none.tarvo_platform = none.tarvo_print = firmware::kNoneCode;
  return none;
}

// Without a catalogue this gives -1, the value IdentifyAndSelect also stores until an image fits.
int32_t SelectedIndex(const TReactionInputs& in) {
  return in.catalogue != nullptr ? in.catalogue->SelectedImage.load() : -1;
}

// "<class> V<major>.<minor, two digits> BL<generation>.<version>"
std::string ImageText(const char* prefix, const firmware::TBl3FileHeader& h) {
  // The minor version is padded to two digits, so 1 and 5 read V1.05.
  return Format("%s %s V%d.%.2d BL%d.%d", prefix, firmware::DeviceClassName(h.tarvo_class).c_str(),
                int{h.tarvo_verH}, int{h.tarvo_verL}, int{h.tarvo_bl}, int{h.tarvo_bl_ver});
}

void TextTo(std::vector<TOutput>& out, const std::string& text, std::initializer_list<TOutputKind> kinds) {
  for (TOutputKind kind : kinds) out.push_back({kind, text, 0});
}

// The failure's table row decides which outputs appear. A restart comes last, so the texts are out
// before the new run starts.
void FailureOutputs(std::vector<TOutput>& out, int32_t failureCode, const std::string& portText) {
  const TFailureRow& row = NotifiedFailureRow(failureCode);
  const std::string text = FailureText(failureCode, portText);
  if (row.reportLine) TextTo(out, text, {TOutputKind::Report, TOutputKind::SetStatus});
  if (row.showsBox) TextTo(out, text, {TOutputKind::ShowInfo});
  // A programming error starts a new run at once, without asking or a pause.
  if (row.restarts) out.push_back({TOutputKind::StartUpdate, "", 0});
}

}  // namespace

std::string StartText(const std::string& portText) { return "Start at serial port \"" + portText + "\""; }

std::vector<TOutput> ReactToNotification(int32_t code, int32_t value, const TReactionInputs& in) {
  std::vector<TOutput> out;
  switch (code) {
    case kNotifyDone: {
      out.push_back({TOutputKind::Progress, "", 100});
      // The run ends before the modal box is shown, so the controls are already idle behind it.
      out.push_back({TOutputKind::EndUpdate, "", 0});
      const firmware::TBl3FileHeader h = HeaderOf(in, SelectedIndex(in));
      TextTo(out,
             Format("Update %s V%d.%.2d succesfully completed.", firmware::DeviceClassName(h.tarvo_class).c_str(),
                    int{h.tarvo_verH}, int{h.tarvo_verL}),
             {TOutputKind::Report, TOutputKind::SetStatus, TOutputKind::ShowInfo});
      break;
    }
    case kNotifyProgress: {
      // Report and bar get the value as it came; 104 reads "Progress 104%" here but 100% in the
      // title.
      out.push_back({TOutputKind::Report, Format("Progress %d%%", value), 0});
      out.push_back({TOutputKind::Progress, "", value});
      // The title shows the bar's position, which stays within the bar's range.
      out.push_back({TOutputKind::Title, Format("%d%%", std::clamp(value, 0, 100)), 0});
      break;
    }
    case kNotifyFailure:
      // Must precede FailureOutputs, which may append the StartUpdate of a new run.
      out.push_back({TOutputKind::EndUpdate, "", 0});
      out.push_back({TOutputKind::Beep, "", 0});
      FailureOutputs(out, value, in.portText);
      break;
    case kNotifyLineVerifyError:
      // No EndUpdate here: ProgramLine may try the same line again after posting this.
      TextTo(out, Format("Aborted because programming error at line %d !", value),
             {TOutputKind::Report, TOutputKind::SetStatus});
      break;
    case kNotifyLineConversionError:
      out.push_back({TOutputKind::Report, Format("Aborted because conversion error at line  %d !", value), 0});
      break;
    case kNotifyRepeat:
      TextTo(out, FailureRow(Code(TFailure::NoAnswer)).text, {TOutputKind::SetStatus, TOutputKind::Report});
      // StartUpdate clears CancelRequested, so the flag is saved before it and put back after;
      // otherwise a cancel already made would be lost.
      out.push_back({TOutputKind::RememberCancel, "", 0});
      out.push_back({TOutputKind::Pause, "", 1500});
      out.push_back({TOutputKind::StartUpdate, "", value});
      out.push_back({TOutputKind::RestoreCancel, "", 0});
      break;
    case kNotifyTxStatusError:
      // The worker adds a step offset to the status: 768 + 5 shows as 305, while a start status of
      // 5 has no offset and shows as 005.
      out.push_back({TOutputKind::Report, Format("Wrong answer from SD controller [TX %.3X] !", value), 0});
      break;
    case kNotifyRxStatusError:
      out.push_back({TOutputKind::Report, Format("Wrong answer from SD controller [RX %.3X] !", value), 0});
      break;
    case kNotifyDeviceClass:
      out.push_back({TOutputKind::Report,
                     Format("Class %d [%s]", value, firmware::DeviceClassName(Low16(value)).c_str()), 0});
      break;
    case kNotifyVersion:
      // Major is the high byte, minor the low one, unpadded: 515 gives 2.3.
      out.push_back({TOutputKind::Report, Format("Version %d.%d", (value >> 8) & 0xFF, value & 0xFF), 0});
      break;
    case kNotifyPlatform:
      out.push_back(
          {TOutputKind::Report, Format("Platform %d [%s]", value, firmware::PlatformName(Low16(value)).c_str()), 0});
      break;
    case kNotifyPrint:
      out.push_back(
          {TOutputKind::Report, Format("Print %d [%s]", value, firmware::PrintName(Low16(value)).c_str()), 0});
      break;
    case kNotifyUpdateClass:
      out.push_back({TOutputKind::Report,
                     Format("Update class %d [%s]", value, firmware::DeviceClassName(Low16(value)).c_str()), 0});
      break;
    case kNotifyImageChosen:
      // The value is the run's command here, not an image index, so the image comes from the
      // catalogue's selection.
      TextTo(out, ImageText("Update", HeaderOf(in, SelectedIndex(in))),
             {TOutputKind::Report, TOutputKind::SetStatus});
      break;
    case kNotifyImageCandidate:
      // The value is the index itself; SelectedImage is still -1 while candidates are being tried.
      out.push_back({TOutputKind::Report, ImageText("Check", HeaderOf(in, value)), 0});
      break;
    default:
      break;
  }
  return out;
}

}  // namespace engine
