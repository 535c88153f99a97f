// Where a run's history entry must not go: through a planted symbolic link,
// into something that is no regular file of the user's, or under a "folder"
// that is a file. Each is a warning that says why; the target stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/session_names.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HistoryRefusal, NoLinkNoForeignFileNoFileAsFolder) {
  char dir[] = "/tmp/sdcard-history-refusal-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  const std::string profile = d + "/.profile";
  std::ofstream(profile) << "export PATH\n";
  std::ofstream(d + "/file") << "x";
  fs::create_symlink(profile, d + "/to-profile.jsonl");
  fs::create_symlink(d + "/new-target", d + "/dangling.jsonl");
  std::ofstream(d + "/theirs.jsonl") << "";
  const bool root = geteuid() == 0;
  if (root) {
    EXPECT_EQ(chown((d + "/theirs.jsonl").c_str(), 65534, 65534), 0);
  }
  const struct {
    const char* name;
    std::string path;
    std::string says;
  } cases[] = {
      {"link to another file of the user's", d + "/to-profile.jsonl", "is a symbolic link; it is not followed"},
      {"link to nothing yet", d + "/dangling.jsonl", "is a symbolic link; it is not followed"},
      {"a parent that is a file", d + "/file/history.jsonl", "\"" + d + "/file\" is not a folder"},
      {"another user's file", d + "/theirs.jsonl", "belongs to another user"},
  };
  for (const auto& c : cases) {
    if (!root && c.path == d + "/theirs.jsonl") continue;  // only root can give a file away
    const std::string warning = cli::AppendHistory(c.path, {{"port", "/dev/ttyUSB0"}});
    EXPECT_NE(warning.find(c.says), std::string::npos) << c.name << ": " << warning;
    EXPECT_NE(warning.find(c.path), std::string::npos) << c.name << ": " << warning;
  }
  EXPECT_EQ(Read(profile), "export PATH\n") << "the run appended to the link's target";
  EXPECT_FALSE(fs::exists(d + "/new-target")) << "the link's target was created";
  EXPECT_EQ(Read(d + "/theirs.jsonl"), "");
  // The user's own regular file takes the entry.
  EXPECT_EQ(cli::AppendHistory(d + "/own.jsonl", {{"port", "/dev/ttyUSB0"}}), "");
  fs::remove_all(d);
}

}  // namespace
