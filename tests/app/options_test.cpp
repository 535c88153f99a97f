// Command-line options and the internal-mode switch.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "app/options.h"

namespace {

using Args = std::vector<std::string>;

// An argument matches when it begins with the key and has at least one character after it; the
// rest is the value. Arguments that do not match are passed over, and the default is returned when
// none is left, so "mf:" alone with the default "dflt" gives "dflt".
TEST(ParamValue, FindsFirstArgumentLongerThanItsKey) {
  const std::string longValue(1200, 'v');
  struct Case {
    Args args;
    std::string key, def, expected;
  } cases[] = {
      {{}, "mf:", "", ""},
      {{"mf:+"}, "mf:", "", "+"},
      {{"MF:+"}, "mf:", "", "+"},                 // letters compare without case
      {{"Mf:-"}, "mF:", "", "-"},
      {{"mf:"}, "mf:", "dflt", "dflt"},           // a bare key carries no value
      {{"mf:+x"}, "mf:", "", "+x"},
      {{"xmf:+"}, "mf:", "", ""},                 // the key must start the argument
      {{"cc:x", "cc:-"}, "cc:", "", "x"},         // first occurrence counts
      {{"f:+", "cc:-"}, "cc:", "", "-"},
      {{"f:" + longValue}, "f:", "-", std::string(1000, 'v')},  // cut at 1000
      {{"f;+"}, "f:", "-", "-"},                  // only A-Z fold; ':' must match
  };
  for (const Case& c : cases) {
    // front() on an empty vector is undefined, hence the separate label for the case without
    // arguments.
    SCOPED_TRACE(c.args.empty() ? "<none>" : c.args.front());
    EXPECT_EQ(app::ParamValue(c.args, c.key, c.def), c.expected);
  }
}

// Each option reacts to one exact value. Only "-" after cc: turns the class check off, and only
// "+" after mf: turns clearing on, so "mf:+x" leaves it off. With "cc:x" ahead of "cc:-" the first
// one is taken, and as "x" is not "-" the check stays on.
TEST(ReadSettings, OptionsAndModes) {
  struct Case {
    Args args;
    bool internal;
    bool checkClass, clears;
    int level;
  } cases[] = {
      {{}, false, true, false, 0},
      {{"cc:-"}, false, false, false, 0},
      {{"cc:x", "cc:-"}, false, true, false, 0},
      {{"mf:+"}, false, true, true, 0},
      {{"MF:+"}, false, true, true, 0},
      {{"mf:+x"}, false, true, false, 0},
      {{"mf:"}, false, true, false, 0},
      {{"mf:-"}, false, true, false, 0},
      {{"f:+"}, false, true, false, 0},  // without the switch f: is not looked at
      {{}, true, true, false, 1},
      {{"f:-"}, true, true, false, 1},
      {{"f:+"}, true, true, false, 2},
      {{"F:+", "mf:+", "cc:-"}, true, false, true, 2},
  };
  for (const Case& c : cases) {
    // The mode belongs in the trace because some argument lists, such as the empty one and f:+,
    // occur both with and without it.
    SCOPED_TRACE(testing::PrintToString(c.args) + (c.internal ? " internal" : ""));
    const engine::TSettings s = app::ReadSettings(c.args, c.internal);
    EXPECT_EQ(s.CheckClass, c.checkClass);
    EXPECT_EQ(s.ClearsMeasurements, c.clears);
    EXPECT_EQ(s.InternalLevel, c.level);
  }
}

// The value has to convert as a whole to a 32-bit integer and then equal 9058. "9058.0" fails at
// the conversion, 9057 at the comparison, and 99999999999 exceeds the largest value, 2147483647.
TEST(IsInternal, OnlyTheIntegerKeyCounts) {
  struct Case {
    const char* fileText;
    bool expected;
  } cases[] = {
      {"", false},                              // no value
      {"[General]\nintern=9058\n", true},
      {"[General]\nintern=9057\n", false},
      {"[General]\nintern=abc\n", false},      // not an integer: normal mode
      {"[General]\nintern=9058.0\n", false},
      {"[General]\nintern=99999999999\n", false},  // beyond 32 bits
      {"[General]\nother=9058\n", false},
  };
  QTemporaryDir dir;
  // A new file name for each case, since QSettings may keep a file's contents in memory under its
  // path and could hand one case the values of another.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileText);
    const QString path = dir.filePath(QString("t%1.conf").arg(n++));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.fileText);
    // Closing flushes the buffered text to disk; the settings object opened next reads the file by
    // its path.
    f.close();
    const QSettings settings(path, QSettings::IniFormat);
    EXPECT_EQ(app::IsInternal(settings), c.expected);
  }
}

// A historyDb key that is present decides, even with an empty value. The environment counts only
// when the key is absent, and with neither the result is empty.
TEST(SharedHistoryUrl, SettingsKeyOverEnvironment) {
  const char* env = "host=from-env dbname=e";
  struct Case {
    const char* fileText;
    const char* environment;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {"", nullptr, ""},
      {"", env, env},
      {"[General]\nhistoryDb=host=from-file dbname=f password=zz\n", env, "host=from-file dbname=f password=zz"},
      {"[General]\nhistoryDb=host=from-file\n", nullptr, "host=from-file"},
      {"[General]\nhistoryDb=\n", env, ""},  // an empty key switches the shared history off
      {"[General]\nhistoryDb=postgresql://y:zz@db1,db2/x?connect_timeout=2\n", nullptr,
       "postgresql://y:zz@db1,db2/x?connect_timeout=2"},  // several hosts: commas kept
      {"[General]\nhistoryDb=\"host=h; options=-c\"\n", nullptr, "host=h; options=-c"},  // quoted
      {"[General]\nintern=9058\n", env, env},
  };
  QTemporaryDir dir;
  int n = 0;
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so an unset environment gets a word of
    // its own.
    SCOPED_TRACE(std::string(c.fileText) + " / " + (c.environment ? c.environment : "unset"));
    const QString path = dir.filePath(QString("h%1.conf").arg(n++));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.fileText);
    f.close();
    // The INI reader splits an unquoted value at its commas into a list, so the two-host case
    // holds only if the parts are joined again. An unquoted semicolon would end the value, which
    // is why that case is quoted.
    const QSettings settings(path, QSettings::IniFormat);
    EXPECT_EQ(app::SharedHistoryUrl(settings, c.environment), c.expected);
  }
}

TEST(SharedHistoryUrl, ReadsTheUsersStoreAndEnvironment) {
  QTemporaryDir dir;
  // The user's store moved into the test's folder for the time of the test.
  const QString userBase = QFileInfo(app::SettingsFileName()).dir().absoluteFilePath("..");
  // The user's own base folder is worked out just before this, because afterwards the settings
  // file name would lead into the test's folder. The file lies one folder below the base, hence
  // the "..".
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  const QByteArray oldUrl = qgetenv(app::kSharedHistoryVariable);
  qputenv(app::kSharedHistoryVariable, "host=from-env");
  // Read while the test's folder has no settings file yet, so only the variable can supply the
  // value.
  const std::string fromEnv = app::SharedHistoryUrl();
  ASSERT_TRUE(QDir(dir.path()).mkpath("Halvorn"));
  QFile f(dir.filePath("Halvorn/Tarvo.conf"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[General]\nhistoryDb=host=from-file\n");
  f.close();
  // The variable is still set here, so getting the file's value shows that the key wins over it.
  const std::string fromFile = app::SharedHistoryUrl();
  // Path and variable are put back before the results are compared; both results are held in
  // strings by then.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QDir::cleanPath(userBase));
  // A null QByteArray means the variable was unset, an empty one that it was set to nothing, and
  // each is restored as it was.
  if (oldUrl.isNull()) qunsetenv(app::kSharedHistoryVariable);
  else qputenv(app::kSharedHistoryVariable, oldUrl);
  EXPECT_EQ(fromEnv, "host=from-env");
  EXPECT_EQ(fromFile, "host=from-file");
}

}  // namespace
