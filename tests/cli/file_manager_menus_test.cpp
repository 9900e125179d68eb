// The file managers' menus: what --install-menus writes, what the scripts
// pass on, what --uninstall-menus removes; and the report beside the outputs.
#include "cli/file_manager_menus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "convert/pnm_fixture.h"
#include "formats/formats.h"
#include "core/native_path.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string ReadText(const std::string& path) {
  std::ifstream file(PathFromUtf8(path), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

[[maybe_unused]] void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(PathFromUtf8(path).parent_path());
  std::ofstream(PathFromUtf8(path), std::ios::binary) << text;
}

// Every file below `folder`, relative, sorted.
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(PathFromUtf8(folder), ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(Utf8FromPath(fs::relative(it->path(), PathFromUtf8(folder))) + (it->is_directory() ? "/" : ""));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The lines of a desktop file's group that start with `key`=.
std::vector<std::string> Values(const std::string& text, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  return values;
}

bool HaveValidator() { return std::system("desktop-file-validate --help >/dev/null 2>&1") == 0; }

TEST(FileManagerMenusTest, PresetNamesThatCanStandInAMenu) {
  for (const char* good : {"Web JPEG 1920", "Archive lossless (JPEG XL)", "a'b\"c$d", "Fotos für’s Netz"})
    EXPECT_TRUE(cli::IsMenuPresetName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "line\nbreak", "tab\there"})
    EXPECT_FALSE(cli::IsMenuPresetName(bad)) << bad;
}

// The packaged files say what the writer says for the built-in presets.
TEST(FileManagerMenusTest, PackagedEntriesNameTheBuiltInPresets) {
  const std::string data = std::string(RASTELLO_SOURCE_DIR) + "/data/";
  const std::string serviceMenu = ReadText(data + "rastello-servicemenu.desktop");
  EXPECT_EQ(serviceMenu, cli::ServiceMenuText(cli::BuiltInPresetNames(), cli::MenuPrograms{}));
  const std::string entry = ReadText(data + "rastello.desktop");
  std::vector<std::string> names = Values(entry, "Name");
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[1], "Convert with Rastello…");
  names.erase(names.begin(), names.begin() + 2);
  EXPECT_EQ(names, cli::BuiltInPresetNames());
  const std::vector<std::string> execs = Values(entry, "Exec");
  ASSERT_EQ(execs.size(), 2 + cli::BuiltInPresetNames().size());
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(execs[i + 2], "rastello --preset \"" + names[i] + "\" --convert %F");
  EXPECT_EQ(Values(entry, "MimeType"), Values(serviceMenu, "MimeType"));
  if (!HaveValidator()) GTEST_SKIP() << "no desktop-file-validate";
  EXPECT_EQ(std::system(("desktop-file-validate '" + data + "rastello.desktop' '" + data + "rastello-servicemenu.desktop'").c_str()), 0);
}

#ifndef _WIN32
// (Linux file managers' menus; on Windows the installer writes Explorer's.)
TEST(FileManagerMenusTest, InstallWritesEveryMenuAndUninstallRemovesExactlyThat) {
  TempDir home;
  const cli::MenuPlaces places = cli::MenuPlaces::ForHome(home.File(""));
  // A file manager's scripts folder in use already, with a script of the user's own.
  WriteText(home.File(".local/share/nautilus/scripts/mine.sh"), "#!/bin/sh\n");
  const std::vector<std::string> names = {"Web JPEG 1920", "It's \"mine\" $HOME 100%", "bad/name", "Web JPEG 1920"};
  const cli::MenuPrograms programs{"/opt/my apps/rastello", "/opt/my apps/rastello-convert"};
  const cli::MenuResult installed = cli::InstallMenus(names, places, programs, "de_DE.UTF-8");
  ASSERT_EQ(installed.error, "");
  EXPECT_EQ(installed.files.size(), 1u + 3 * 3);  // the service menu; three scripts in each of three folders

  const std::string serviceMenu = home.File(".local/share/kio/servicemenus/rastello.desktop");
  const std::string text = ReadText(serviceMenu);
  EXPECT_EQ(Values(text, "Name"), (std::vector<std::string>{"Rastello", "Convert with Rastello…", "Web JPEG 1920",
                                                             "It's \"mine\" $HOME 100%"}));
  EXPECT_EQ(Values(text, "Name[de]"), std::vector<std::string>{"Mit Rastello umwandeln…"});
  EXPECT_EQ(Values(text, "Exec").back(),
            "\"/opt/my apps/rastello\" --preset \"It's \\\\\"mine\\\\\" \\\\$HOME 100%%\" --convert %F");
  for (const char* folder : {".local/share/nautilus/scripts/Rastello/", ".config/caja/scripts/Rastello/",
                             ".local/share/nemo/scripts/Rastello/"})
    for (const char* script : {"Mit Rastello umwandeln…", "Web JPEG 1920", "It's \"mine\" $HOME 100%"}) {
      const fs::path path = PathFromUtf8(home.File(std::string(folder) + script));
      ASSERT_TRUE(fs::is_regular_file(path)) << Utf8FromPath(path);
      EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
  EXPECT_NE(fs::status(PathFromUtf8(serviceMenu)).permissions() & fs::perms::owner_exec, fs::perms::none);
  if (HaveValidator()) {
    EXPECT_EQ(std::system(("desktop-file-validate '" + serviceMenu + "'").c_str()), 0);
  }

  // A second install replaces the first: a preset gone since leaves no entry.
  ASSERT_EQ(cli::InstallMenus({"Other"}, places, programs).error, "");
  EXPECT_FALSE(fs::exists(PathFromUtf8(home.File(".config/caja/scripts/Rastello/Web JPEG 1920"))));
  EXPECT_TRUE(fs::exists(PathFromUtf8(home.File(".config/caja/scripts/Rastello/Other"))));
  // A file the user put among the entries stays, with its folder.
  WriteText(home.File(".local/share/nemo/scripts/Rastello/own"), "x");

  const cli::MenuResult removed = cli::UninstallMenus(places);
  ASSERT_EQ(removed.error, "");
  EXPECT_EQ(removed.files.size(), 1u + 3 * 2);
  EXPECT_EQ(Tree(home.File("")), (std::vector<std::string>{".local/", ".local/share/", ".local/share/nautilus/",
                                                            ".local/share/nautilus/scripts/",
                                                            ".local/share/nautilus/scripts/mine.sh",
                                                            ".local/share/nemo/", ".local/share/nemo/scripts/",
                                                            ".local/share/nemo/scripts/Rastello/",
                                                            ".local/share/nemo/scripts/Rastello/own"}));
  // Nothing left to remove is no failure.
  EXPECT_EQ(cli::UninstallMenus(places).error, "");
}

// What a script started by a file manager passes on: a stand-in program
// writes its arguments one a line.
struct ScriptRun {
  TempDir dir;
  std::string Run(const std::optional<std::string>& preset, const std::string& selection,
                  const std::vector<std::string>& arguments, bool display) {
    for (const char* name : {"window", "converter"}) {
      WriteText(dir.File(name), std::string("#!/bin/sh\n{ printf '%s' ") + name +
                                    "; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> '" +
                                    dir.File("called") + "'\n");
      fs::permissions(PathFromUtf8(dir.File(name)), fs::perms::owner_all);
    }
    WriteText(dir.File("script"), cli::MenuScriptText(preset, "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS",
                                                      {dir.File("window"), dir.File("converter")}));
    std::string command = "cd '" + dir.File("") + "' && env -u DISPLAY -u WAYLAND_DISPLAY";
    if (display) command += " DISPLAY=:9";
    command += " NAUTILUS_SCRIPT_SELECTED_FILE_PATHS=\"$SELECTION\" sh ./script";
    for (const std::string& a : arguments) command += " '" + a + "'";
    testing::ScopedEnv selected("SELECTION", selection.c_str());
    fs::remove(PathFromUtf8(dir.File("called")));
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadText(dir.File("called"));
  }
};

TEST(FileManagerMenusTest, ScriptsPassTheSelectedPathsWhole) {
  ScriptRun s;
  for (const char* name : {"a b.png", "c*.png", "line\nbreak.png"}) WriteText(s.dir.File(name), "x");
  const std::string a = s.dir.File("a b.png"), star = s.dir.File("c*.png"), n = s.dir.File("line\nbreak.png");
  struct Case {
    std::optional<std::string> preset;
    std::string selection;
    std::vector<std::string> arguments;
    bool display;
    std::string called;
  };
  const std::vector<Case> cases = {
      // The variable's lines, spaces and pattern characters kept.
      {std::nullopt, a + "\n" + star + "\n", {"a b.png", "c*.png"}, true, "window[--][" + a + "][" + star + "]\n"},
      // A name with a line break: the lines do not name files, the arguments do.
      {std::nullopt, a + "\n" + n + "\n", {"a b.png", "line\nbreak.png"}, true,
       "window[--][a b.png][line\nbreak.png]\n"},
      {"It's 100%", a + "\n", {"a b.png"}, true, "window[--preset][It's 100%][--convert][--][" + a + "]\n"},
      // No display: the converter, its report beside the outputs.
      {"Web JPEG 1920", "", {"a b.png"}, false,
       "converter[--no-progress][--preset][Web JPEG 1920][--report-beside-outputs][--][a b.png]\n"},
      {"Web JPEG 1920", "", {}, true, ""},  // nothing selected: nothing started
  };
  for (const Case& c : cases) EXPECT_EQ(s.Run(c.preset, c.selection, c.arguments, c.display), c.called);
}
#endif

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome Command(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const std::atomic<bool> stop{false};
  Outcome r;
  r.status = cli::RunCommandLine(args, out, err, stop, false);
  r.out = out.str();
  r.err = err.str();
  return r;
}

TEST(FileManagerMenusTest, MenuOptionsStandAlone) {
  for (const auto& args : {std::vector<std::string>{"--install-menus", "a.png"},
                           std::vector<std::string>{"-f", "png", "--uninstall-menus"}}) {
    const Outcome r = Command(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("takes no other arguments"), std::string::npos) << r.err;
  }
  EXPECT_NE(cli::UsageText().find("--install-menus"), std::string::npos);
}

TEST(FileManagerMenusTest, ReportBesideTheOutputs) {
  TempDir dir;
  fs::create_directories(PathFromUtf8(dir.File("in")));
  testing::WriteBytes(dir.File("in/a.ppm"), testing::Ppm(2, 2, 1));
  fs::create_directories(PathFromUtf8(dir.File("out")));
  const auto reports = [&](const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& name : Tree(dir.File(folder)))
      if (name.rfind("Rastello report ", 0) == 0 && name.ends_with(".jsonl")) names.push_back(name);
    return names;
  };
  // Next to the sources, then into the destination; a second report of the
  // same second takes a new name.
  for (int run = 1; run <= 2; ++run) {
    const Outcome r = Command({"-f", "qoi", "--no-progress", "--report-beside-outputs", dir.File("in/a.ppm")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(reports("in").size(), static_cast<std::size_t>(run));
  }
  EXPECT_NE(ReadText(dir.File("in/" + reports("in").front())).find("a.ppm"), std::string::npos);
  ASSERT_EQ(Command({"-f", "qoi", "-o", dir.File("out"), "--report-beside-outputs", dir.File("in/a.ppm")}).status, 0);
  EXPECT_EQ(reports("out").size(), 1u);
  const Outcome both = Command({"--report", dir.File("r.jsonl"), "--report-beside-outputs", dir.File("in/a.ppm")});
  EXPECT_EQ(both.status, 2);
}

}  // namespace
}  // namespace rastello

namespace rastello {
namespace {

// The installer's Explorer menu: on every extension the program reads, with
// the built-in presets in its submenu.
TEST(FileManagerMenusTest, ExplorerMenuCoversTheReadExtensionsAndPresets) {
  const std::string script = ReadText(std::string(RASTELLO_SOURCE_DIR) + "/data/rastello.nsi");
  std::vector<std::string> extensions, presets;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    // The line's last quoted value.
    const auto quoted = [&line] {
      const std::size_t close = line.rfind('"');
      const std::size_t open = close == 0 || close == std::string::npos ? close : line.rfind('"', close - 1);
      return open == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
    };
    const std::string types = "SystemFileAssociations\\.";
    if (line.rfind("  !insertmacro ${_MENU} \"" + types, 0) == 0) extensions.push_back(quoted().substr(types.size()));
    if (line.rfind("  !insertmacro PresetVerb ", 0) == 0) presets.push_back(quoted());
  }
  std::vector<std::string> read(FolderExtensions().begin(), FolderExtensions().end());
  // The Windows build reads no PDF or SVG: it has neither poppler nor librsvg.
  std::erase_if(read, [](const std::string& e) { return e == "pdf" || e == "svg"; });
  std::sort(read.begin(), read.end());
  std::sort(extensions.begin(), extensions.end());
  EXPECT_EQ(extensions, read);
  EXPECT_EQ(presets, cli::BuiltInPresetNames());
}

}  // namespace
}  // namespace rastello
