// qorl-install-check [--json]: walks the install layout under the Program
// Files folder as the tunnel mode does, with the same code, and says for
// each path whether it passes or the first reason it does not; with --json,
// one JSON object per path and line. It needs no elevation, reads only and
// writes nothing. Tunnel mode itself stays silent: its refusal reaches the
// application only as setup-refused, so this is where the reason is found.
#include <windows.h>
#include <knownfolders.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "finding_text.h"
#include "tun/install_layout.h"
#include "tun/install_trust.h"
#include "tun/shell_folder_api.h"
#include "utf8_text.h"

namespace {

constexpr int EXIT_ALL_PASSED = 0;
constexpr int EXIT_SOME_FAILED = 1;
constexpr int EXIT_USAGE_OR_NO_FOLDER = 2;

// The folder as the tunnel mode asks for it.
bool find_program_files(std::wstring &folder) {
    qorl::ShellFolderApi shell = {};
    if (!qorl::load_shell_folder_api(shell)) return false;
    PWSTR text = nullptr;
    const bool found = shell.get_known_folder_path(FOLDERID_ProgramFiles, KF_FLAG_DONT_VERIFY,
                                                   nullptr, &text) == S_OK;
    if (found) folder = text;
    shell.task_mem_free(text);
    return found;
}

// The link itself is opened, not what it points to, for reading its
// attributes only.
bool read_reparse_tag(const wchar_t *path, DWORD &tag) {
    constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILE_ATTRIBUTE_TAG_INFO info = {};
    const bool read =
        GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info) &&
        (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    CloseHandle(file);
    if (read) tag = info.ReparseTag;
    return read;
}

// A console gets UTF-16, anything else the UTF-8 bytes.
bool write_line(const std::string &line) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
        const std::string text = line + "\r\n";
        const int size = static_cast<int>(text.size());
        const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
        if (length <= 0) return false;
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        if (MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length) != length)
            return false;
        DWORD written = 0;
        return WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written,
                             nullptr) &&
               written == wide.size();
    }
    return std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF;
}

}  // namespace

int main(int argc, char **argv) {
    const bool json = argc == 2 && std::strcmp(argv[1], "--json") == 0;
    if (argc > 2 || (argc == 2 && !json)) {
        std::fputs("usage: qorl-install-check.exe [--json]\n", stderr);
        return EXIT_USAGE_OR_NO_FOLDER;
    }
    std::wstring program_files;
    if (!find_program_files(program_files)) {
        std::fputs("qorl-install-check: the Program Files folder cannot be found\n", stderr);
        return EXIT_USAGE_OR_NO_FOLDER;
    }

    qorl::LayoutPaths paths = {};
    paths.program_files = program_files.c_str();
    // What each path is called in the output, also one too long to build.
    std::wstring shown[qorl::LAYOUT_PATH_COUNT];
    bool all_passed = true;
    bool written = true;
    for (std::size_t index = 0; index < qorl::LAYOUT_PATH_COUNT; ++index) {
        const qorl::LayoutEntry &entry = qorl::INSTALL_LAYOUT[index];
        shown[index] = index == qorl::LAYOUT_PROGRAM_FILES
                           ? program_files
                           : shown[entry.base] + L"\\" + entry.name;
        qorl::PathReport report = {};
        report.path = qorl::utf8_text(shown[index]);
        report.kind = entry.kind;
        const wchar_t *path = qorl::build_layout_path(paths, index);
        if (path == nullptr) {
            report.finding.problem = qorl::TrustProblem::too_long;
        } else {
            report.finding = qorl::judge_path(path, entry.kind);
            if (report.finding.problem == qorl::TrustProblem::reparse_point)
                report.tag_known = read_reparse_tag(path, report.tag);
        }
        if (report.finding.problem != qorl::TrustProblem::none) all_passed = false;
        if (!write_line(json ? qorl::json_line(report) : qorl::text_line(report))) written = false;
    }
    if (std::fflush(stdout) != 0 || !written) return EXIT_USAGE_OR_NO_FOLDER;
    return all_passed ? EXIT_ALL_PASSED : EXIT_SOME_FAILED;
}
