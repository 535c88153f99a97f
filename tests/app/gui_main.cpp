// GoogleTest entry with the QApplication the windows need; offscreen unless
// a platform is given.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

// The offscreen platform reports every window feature it lacks; keep the
// test output readable.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
  if (msg.startsWith("This plugin does not support")) return;
  if (msg.startsWith("QStandardPaths: XDG_RUNTIME_DIR")) return;
  qt_message_output(type, context, msg);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Each test process writes a history of its own: what one test left on
  // its fake port (an incomplete firmware) is no other test's business.
  QTemporaryDir state;
  if (state.isValid()) setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
  qInstallMessageHandler(QuietHandler);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
