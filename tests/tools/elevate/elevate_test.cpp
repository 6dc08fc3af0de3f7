// qorl-elevate.exe under Wine, which runs the "runas" verb without a
// prompt: what it refuses, what it starts, the worker's process ID it
// reports, the status it ends with and the line a failure writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "wine_harness.h"

using namespace qorl_test;

namespace {

const std::string MODE = "--worker-win-tun-v1";
const std::string KEY = "0123456789abcdef0123456789abcdef";
const std::string ARGUMENT = "4:" + KEY;
const std::string USAGE = "usage: qorl-elevate.exe --worker-win-tun-v1 PID:KEY [WINDOW]\r\n";

std::string build_file(const std::string &relative) { return windows_build_dir() + "/" + relative; }

// A folder holding the helper and, unless the worker is empty, that program
// as qorl-worker.exe.
std::string install_helper(const std::string &tag, const std::string &worker) {
    const std::string dir = make_temp_dir(tag);
    copy_file(build_file("bin/qorl-elevate.exe"), dir + "/qorl-elevate.exe");
    if (!worker.empty()) copy_file(worker, dir + "/qorl-worker.exe");
    return dir;
}

std::string probe() { return build_file("test-bin/elevate_worker_probe.exe"); }
std::string window_owner() { return build_file("test-bin/elevate_window_owner.exe"); }

WineResult run_helper(const std::string &dir, const std::vector<std::string> &args,
                      const std::string &working_dir, std::vector<std::string> env = {}) {
    WineCommand command;
    command.argv = {dir + "/qorl-elevate.exe"};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.working_dir = working_dir;
    command.env = std::move(env);
    return run_wine(command);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string without_trailing_backslash(std::string path) {
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

struct RefusedCase {
    const char *name;
    std::vector<std::string> args;
};

class ElevateRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ElevateRefusal, IsAUsageErrorAndStartsNothing) {
    const std::string dir = install_helper("qorl-elevate-refused", probe());
    WineResult r = run_helper(dir, GetParam().args, dir);
    EXPECT_EQ(r.exit_status, 64);
    EXPECT_EQ(r.err, USAGE);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir + "/probe-record.txt"));
    remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ElevateRefusal,
    ::testing::Values(RefusedCase{"NoArguments", {}},
                      RefusedCase{"ModeAlone", {MODE}},
                      RefusedCase{"WindowEmpty", {MODE, ARGUMENT, ""}},
                      RefusedCase{"WindowZero", {MODE, ARGUMENT, "0"}},
                      RefusedCase{"WindowLeadingZero", {MODE, ARGUMENT, "0123"}},
                      RefusedCase{"WindowPlusSign", {MODE, ARGUMENT, "+123"}},
                      RefusedCase{"WindowMinusSign", {MODE, ARGUMENT, "-123"}},
                      RefusedCase{"WindowLeadingBlank", {MODE, ARGUMENT, " 123"}},
                      RefusedCase{"WindowNotADigit", {MODE, ARGUMENT, "12a"}},
                      RefusedCase{"WindowInHexadecimal", {MODE, ARGUMENT, "0x1f"}},
                      RefusedCase{"WindowFullWidthDigit", {MODE, ARGUMENT, "1\xEF\xBC\x94"}},
                      RefusedCase{"WindowOneAboveTheLargest", {MODE, ARGUMENT, "18446744073709551616"}},
                      RefusedCase{"WindowFarAboveTheLargest", {MODE, ARGUMENT, "99999999999999999999"}},
                      RefusedCase{"WindowOf21Digits", {MODE, ARGUMENT, "100000000000000000000"}},
                      RefusedCase{"FourthArgument", {MODE, ARGUMENT, "123", "x"}},
                      RefusedCase{"ArgumentWithABlank", {MODE, ARGUMENT + " --identify"}},
                      RefusedCase{"ArgumentWithAQuote", {MODE, "4:\"" + KEY}},
                      RefusedCase{"ArgumentWithANonAsciiDigit", {MODE, "\xEF\xBC\x94:" + KEY}},
                      RefusedCase{"UppercaseKey", {MODE, "4:0123456789ABCDEF0123456789abcdef"}},
                      RefusedCase{"ProcessIdOutOfRange", {MODE, "3:" + KEY}},
                      RefusedCase{"OtherMode", {"--worker-v1"}},
                      RefusedCase{"IdentifyMode", {"--identify"}},
                      RefusedCase{"ModeInCapitals", {"--WORKER-WIN-TUN-V1", ARGUMENT}}),
    [](const auto &info) { return std::string(info.param.name); });

// The probe's record: its arguments, working directory and process ID.
std::vector<std::string> probe_record(const std::string &dir) {
    return lines_of(read_file(dir + "/probe-record.txt"));
}

// The worker beside the helper gets exactly the two arguments, in its own
// folder as the working directory; standard output is the one line with its
// process ID, and its status is the helper's.
TEST(ElevateStart, PassesExactlyTheTunnelArgumentsReportsTheWorkerAndItsStatus) {
    const std::string dir = install_helper("qorl elevate \xC3\xA9", probe());
    write_file(dir + "/probe-status.txt", "3");
    const std::string elsewhere = make_temp_dir("qorl-elevate-cwd");
    WineResult r = run_helper(dir, {MODE, "4294967294:" + KEY}, elsewhere);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> record = probe_record(dir);
    ASSERT_EQ(record.size(), 4u) << read_file(dir + "/probe-record.txt");
    EXPECT_EQ(record[0], MODE);
    EXPECT_EQ(record[1], "4294967294:" + KEY);
    EXPECT_EQ(without_trailing_backslash(record[2]), windows_path(dir));
    EXPECT_EQ(r.out, "worker-pid " + record[3] + "\r\n");
    remove_tree(dir);
    remove_tree(elsewhere);
}

// With a pipe as standard input the helper keeps the worker's process open,
// after the worker's exit too, until that input ends: the application's
// open of the worker by its ID cannot reach another process. With the input
// kept open it outlives its worker (the harness's time limit ends it); once
// the input has ended, or brought a byte, it ends with the worker's status.
TEST(ElevateStart, HoldsTheWorkerUntilItsInputEnds) {
    const std::string dir = install_helper("qorl-elevate-held", probe());
    write_file(dir + "/probe-status.txt", "3");
    WineCommand command;
    command.argv = {dir + "/qorl-elevate.exe", MODE, ARGUMENT};
    command.working_dir = dir;
    command.keep_stdin_open = true;
    command.timeout_ms = 5000;
    WineResult r = run_wine(command);
    EXPECT_TRUE(r.timed_out) << "exit " << r.exit_status;
    EXPECT_EQ(probe_record(dir).size(), 4u) << "the worker ran and exited meanwhile";
    for (const std::string input : {"", "x"}) {
        command.keep_stdin_open = false;
        command.stdin_data = input;
        command.timeout_ms = 60000;
        r = run_wine(command);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 3) << r.err;
    }
    remove_tree(dir);
}

// A window argument that names no window of the application is no error:
// the worker starts as without one and is reported alike. The owner test
// program holds a real window, named in the tunnel argument as its own
// process's or as another process's.
struct WindowCase {
    const char *name;
    bool through_owner;        // run by the window's owner, which adds its window
    std::vector<std::string> args;  // the helper's, or the owner's NAMED and KEY
};

class ElevateWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ElevateWindow, StartsTheWorkerEitherWay) {
    const WindowCase &c = GetParam();
    const std::string dir = install_helper("qorl-elevate-window", probe());
    WineResult r;
    if (c.through_owner) {
        WineCommand command;
        command.argv = {window_owner(), windows_path(dir + "/qorl-elevate.exe")};
        command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
        command.working_dir = dir;
        r = run_wine(command);
    } else {
        r = run_helper(dir, c.args, dir);
    }
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> record = probe_record(dir);
    ASSERT_EQ(record.size(), 4u) << read_file(dir + "/probe-record.txt");
    EXPECT_EQ(record[0], MODE);
    EXPECT_EQ(record[1].substr(record[1].find(':')), ":" + KEY) << "the window is never passed on";
    EXPECT_EQ(r.out, "worker-pid " + record[3] + "\r\n");
    remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, ElevateWindow,
    ::testing::Values(WindowCase{"OfTheNamedProcess", true, {"self", KEY}},
                      WindowCase{"OfAProcessNotNamed", true, {"4294967294", KEY}},
                      WindowCase{"NoSuchWindow", false, {MODE, ARGUMENT, "1"}},
                      WindowCase{"TheLargestValue", false, {MODE, ARGUMENT, "18446744073709551615"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A helper that cannot write the worker's process ID fails with one line
// that names the write and its error, and does not wait: the application,
// which cannot tell its worker, closes its pipe, and the worker exits.
TEST(ElevateStart, AFailedReportOfTheWorkerIsAFailureLine) {
    const std::string dir = install_helper("qorl-elevate-unread", probe());
    WineCommand command;
    command.argv = {window_owner(), windows_path(dir + "/qorl-elevate.exe"), "self", KEY, "closed-output"};
    command.working_dir = dir;
    WineResult r = run_wine(command);
    EXPECT_EQ(r.exit_status, 71);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("qorl-elevate: writing the worker's process ID failed \\(error [1-9][0-9]*\\)\r\n")))
        << r.err;
    EXPECT_EQ(r.out, "");
    // The worker was started all the same; it is done once its record is.
    std::vector<std::string> record;
    for (int waited_ms = 0; record.size() < 4 && waited_ms < 20000; waited_ms += 50) {
        usleep(50 * 1000);
        record = probe_record(dir);
    }
    EXPECT_EQ(record.size(), 4u);
    remove_tree(dir);
}

// The shipped worker with a well-formed argument and no pipe refuses with
// 65; the helper ends with the same.
TEST(ElevateStart, EndsWithTheRealWorkersRefusal) {
    const std::string dir = install_helper("qorl-elevate-worker", build_file("bin/qorl-worker.exe"));
    WineResult r = run_helper(dir, {MODE, ARGUMENT}, dir);
    EXPECT_EQ(r.exit_status, 65);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_match(r.out, std::regex("worker-pid [1-9][0-9]*\r\n"))) << r.out;
    remove_tree(dir);
}

// Only the helper's own folder counts: a qorl-worker.exe in the working
// directory or along PATH is never started.
TEST(ElevateStart, WithoutAWorkerBesideItIsAStartFailure) {
    const std::string dir = install_helper("qorl-elevate-alone", "");
    const std::string decoy = install_helper("qorl-elevate-decoy", probe());
    WineResult r = run_helper(dir, {MODE, ARGUMENT}, decoy, {"WINEPATH=" + windows_path(decoy)});
    EXPECT_EQ(r.exit_status, 71);
    // One line, whose number the application reads: 2 or 3, no worker there.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("qorl-elevate: ShellExecuteExW failed \\(error [23]\\)\r\n")))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(decoy + "/probe-record.txt"));
    remove_tree(dir);
    remove_tree(decoy);
}

}  // namespace
