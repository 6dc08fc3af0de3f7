// qorl-install-check under Wine, in a slot of its own per layout: the Wine
// test build, which reads the Wine user as Administrators as the worker's
// Wine test build does, so that a layout installed with modes 755 and 644
// passes and each change below shows one refusal. Every path of the layout
// gets its line, in walk order, in both forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tunnel_scenario.h"
#include "wine_harness.h"
#include "wine_slot.h"

namespace qorl_test {
namespace {

namespace fs = std::filesystem;

const std::string USAGE = "usage: qorl-install-check.exe [--json]\r\n";

// The layout below the Program Files folder, in walk order.
const char *const LAYOUT[] = {
    "",
    "\\QORL",
    "\\QORL\\qorl.exe",
    "\\QORL\\app",
    "\\QORL\\app\\resources",
    "\\QORL\\app\\resources\\bin",
    "\\QORL\\app\\resources\\bin\\qorl-worker.exe",
    "\\QORL\\app\\resources\\bin\\qorlcore.dll",
    "\\QORL\\app\\resources\\bin\\wintun.dll",
    "\\QORL\\app\\resources\\bin\\geoip.dat",
    "\\QORL\\app\\resources\\bin\\geosite.dat",
};
constexpr std::size_t LAYOUT_SIZE = std::size(LAYOUT);

std::string install_check() { return windows_build_dir() + "/wine-e2e/qorl-install-check.exe"; }

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Backslashes and quotes are all these paths and reasons need escaped.
std::string json_text(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct Refusal {
    std::size_t index;      // into LAYOUT
    std::string problem;
    std::string reason;
    std::string fields;     // what follows the reason in the JSON object
};

const std::string WRITE_FILE_RIGHTS =
    "FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_EA, FILE_DELETE_CHILD, "
    "FILE_WRITE_ATTRIBUTES, DELETE";
const std::string WRITE_DIRECTORY_RIGHTS =
    "FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, FILE_WRITE_EA, FILE_DELETE_CHILD, "
    "FILE_WRITE_ATTRIBUTES, DELETE";

// chmod o+w as Wine shows it: Everyone gets 0x1301ff.
Refusal world_writable(std::size_t index, const std::string &rights) {
    return {index, "writable",
            "an ACE allows S-1-1-0 (Everyone) the rights 0x001301FF, of which " + rights +
                " can modify it; only Administrators, SYSTEM or TrustedInstaller may have those",
            R"(,"sid":"S-1-1-0","rights":1245695)"};
}

Refusal missing(std::size_t index) { return {index, "missing", "missing", ""}; }

Refusal too_long(std::size_t index) {
    return {index, "too-long", "the path needs more than 259 characters", ""};
}

struct LayoutCase {
    const char *name;
    std::string program_files;   // below C:\ (UTF-8)
    std::function<void(const InstalledApplication &)> change;
    std::vector<Refusal> refusals;
};

void PrintTo(const LayoutCase &c, std::ostream *out) { *out << c.name; }

void make_directory_link(const std::string &path) {
    const std::string target = path + ".target";
    fs::rename(path, target);
    fs::create_directory_symlink(fs::path(target).filename(), path);
}

void add_others_write(const std::string &path) {
    fs::permissions(path, fs::perms::others_write, fs::perm_options::add);
}

// 3 + 222 characters: the install directory still fits, and of its files
// only those with the shortest names.
const std::string LONG_PROGRAM_FILES(222, 'P');

const LayoutCase LAYOUT_CASES[] = {
    {"GoodLayoutPasses", "Program Files", [](const InstalledApplication &) {}, {}},
    {"NonAsciiProgramFilesPasses", "Pr\xc3\xb6gr\xc3\xa2m F\xc3\xafles \xf0\x9f\x98\x80",
     [](const InstalledApplication &) {}, {}},
    {"MissingFile", "Program Files",
     [](const InstalledApplication &app) { fs::remove(app.install_dir + "/geoip.dat"); },
     {missing(9)}},
    {"DirectoryWhereFileBelongs", "Program Files",
     [](const InstalledApplication &app) {
         fs::remove(app.install_dir + "/qorlcore.dll");
         fs::create_directory(app.install_dir + "/qorlcore.dll");
         fs::permissions(app.install_dir + "/qorlcore.dll", fs::perms(0755));
     },
     {{7, "not-a-file", "a directory where a file belongs", ""}}},
    // What lies below a file cannot exist.
    {"FileWhereDirectoryBelongs", "Program Files",
     [](const InstalledApplication &app) {
         fs::remove_all(app.application_dir + "/app/resources");
         write_file(app.application_dir + "/app/resources", "not a directory");
         fs::permissions(app.application_dir + "/app/resources", fs::perms(0644));
     },
     {{4, "not-a-directory", "not a directory", ""}, missing(5), missing(6), missing(7),
      missing(8), missing(9), missing(10)}},
    // The linked-to copy is protected: only the link itself is refused, and
    // what lies below it is judged through it. Wine gives a link no tag
    // (Windows does: the unit tests name the tags).
    {"DirectoryLink", "Program Files",
     [](const InstalledApplication &app) { make_directory_link(app.application_dir + "/app"); },
     {{3, "reparse-point", "a reparse point (its tag could not be read)", ""}}},
    {"WorldWritableFileAndDirectory", "Program Files",
     [](const InstalledApplication &app) {
         add_others_write(app.application_dir + "/app/resources");
         add_others_write(app.install_dir + "/wintun.dll");
     },
     {world_writable(4, WRITE_DIRECTORY_RIGHTS), world_writable(8, WRITE_FILE_RIGHTS)}},
    {"PathTooLong", LONG_PROGRAM_FILES, [](const InstalledApplication &) {},
     {too_long(6), too_long(7), too_long(10)}},
};

class InstallCheckLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(InstallCheckLayout, PrintsEachPathWithItsFinding) {
    const LayoutCase &c = GetParam();
    WineSlot slot = open_wine_slot("install-check");
    if (c.program_files != "Program Files") use_program_files_folder(slot, c.program_files);
    const InstalledApplication app = install_application(slot, wine_test_worker(), c.program_files);
    c.change(app);
    // Outside the layout, which it must not be part of.
    const std::string tool = slot_drive_c(slot) + "/qorl-install-check.exe";
    copy_file(install_check(), tool);
    WineCommand text_command;
    text_command.argv = {tool};
    const WineResult text = run_wine(text_command);
    WineCommand json_command;
    json_command.argv = {tool, "--json"};
    const WineResult json = run_wine(json_command);
    close_wine_slot(slot);

    const int status = c.refusals.empty() ? 0 : 1;
    EXPECT_EQ(text.exit_status, status) << text.out << text.err;
    EXPECT_EQ(json.exit_status, status) << json.out << json.err;
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(json.err, "");
    const std::vector<std::string> text_lines = lines_of(text.out);
    const std::vector<std::string> json_lines = lines_of(json.out);
    ASSERT_EQ(text_lines.size(), LAYOUT_SIZE) << text.out;
    ASSERT_EQ(json_lines.size(), LAYOUT_SIZE) << json.out;
    for (std::size_t i = 0; i < LAYOUT_SIZE; ++i) {
        const std::string path = "C:\\" + c.program_files + LAYOUT[i];
        std::string expected_text = path + ": passes";
        std::string expected_json = "{\"path\":" + json_text(path) + ",\"passed\":true}";
        for (const Refusal &r : c.refusals) {
            if (r.index != i) continue;
            expected_text = path + ": " + r.reason;
            expected_json = "{\"path\":" + json_text(path) + ",\"passed\":false,\"problem\":\"" +
                            r.problem + "\",\"reason\":" + json_text(r.reason) + r.fields + "}";
        }
        EXPECT_EQ(text_lines[i], expected_text);
        EXPECT_EQ(json_lines[i], expected_json);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, InstallCheckLayout, ::testing::ValuesIn(LAYOUT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The shipped build reads owners as they are: under Wine every path is the
// Wine user's, which is no trusted principal.
TEST(InstallCheckShipped, NamesWineUserAsUntrustedOwner) {
    WineSlot slot = open_wine_slot("install-check-shipped");
    install_application(slot, wine_test_worker());
    WineCommand command;
    command.argv = {windows_build_dir() + "/bin/qorl-install-check.exe", "--json"};
    const WineResult r = run_wine(command);
    close_wine_slot(slot);
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), LAYOUT_SIZE) << r.out;
    for (const std::string &line : lines) {
        EXPECT_NE(line.find(R"("problem":"untrusted-owner")"), std::string::npos) << line;
        EXPECT_NE(line.find(R"("sid":"S-1-5-21-0-0-0-1000"})"), std::string::npos) << line;
    }
}

TEST(InstallCheckUsage, AnythingButJsonIsAUsageError) {
    const std::vector<std::vector<std::string>> forms = {
        {"--bogus"}, {"json"}, {"--JSON"}, {"--json", "--json"}, {"--json", "x"}};
    for (const std::vector<std::string> &args : forms) {
        WineCommand command;
        command.argv = {install_check()};
        command.argv.insert(command.argv.end(), args.begin(), args.end());
        const WineResult r = run_wine(command);
        EXPECT_EQ(r.exit_status, 2) << args[0];
        EXPECT_EQ(r.err, USAGE) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
    }
}

}  // namespace
}  // namespace qorl_test
