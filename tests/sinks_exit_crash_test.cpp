// Exit and crash, each in a child process of its own (tests/sinks_child.cpp): the records queued
// when the program returns from main, calls std::exit or dies of a fatal signal all reach the file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "SinkFiles.h"

namespace {

// How a child ended: finished stays false when it outlived the limit and had to be killed, and
// status holds the raw waitpid status that the tests read with WIFEXITED, WIFSIGNALED and the
// related macros.
struct ChildEnd {
    bool finished = false;  // within the limit
    int status = 0;
};

// Runs sinks_child with `args` and waits for it, at most `limit`; a child still running then is
// killed. The sanitizers' own handlers of SIGSEGV and SIGABRT are switched off in the child, so
// that the disposition before installCrashHandler is the default one, as in a plain build.
ChildEnd runChild(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // argv[0] is the child binary. The char pointers point into argvText, so argvText must stay
    // alive until execve has run; it does, because both share this function's scope.
    std::vector<std::string> argvText = {SINKS_CHILD_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argvText.size() + 1);
    for (auto& text : argvText) {
        argv.push_back(text.data());
    }
    // execve needs the argument array to end with a null pointer; the environment array below ends
    // the same way.
    argv.push_back(nullptr);
    // The child gets a fresh environment rather than a copy of the parent's: only these sanitizer
    // settings and, if it is set, PATH reach it.
    std::vector<std::string> envText = {
        "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0",
        "TSAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0",
        "UBSAN_OPTIONS=handle_segv=0:handle_abort=0"};
    if (const char* path = std::getenv("PATH")) {
        envText.push_back(std::string("PATH=") + path);
    }
    std::vector<char*> envp;
    envp.reserve(envText.size() + 1);
    for (auto& text : envText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    // In the child, _exit(127) runs only if execve fails. It skips the parent's atexit handlers
    // and stdio buffers that fork copied, and the test then sees a normal exit with status 127
    // instead of the expected result.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ChildEnd end;
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return end;
    }
    // The loop polls with WNOHANG every 10 ms instead of blocking, so a hung child can still be
    // noticed and killed once the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(child, &end.status, WNOHANG);
        if (done == child) {
            end.finished = true;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &end.status, 0);
    // The blocking waitpid after SIGKILL reaps the child, so no zombie is left; status then
    // reports SIGKILL and finished stays false.
    ADD_FAILURE() << "the child did not end within the limit";
    return end;
}

// Every "record i" for i < count, in order, each once; returns the lines that are not records.
std::vector<std::string> expectAllRecords(const std::string& path, int count) {
    // Each line is matched on the last occurrence of the marker. The 14 characters of
    // ":child:record " are skipped to reach the number, so "...:child:record 42" yields "42",
    // which must equal the running count next.
    std::vector<std::string> others;
    int next = 0;
    for (const std::string& line : testsupport::readLines(path)) {
        const std::size_t at = line.rfind(":child:record ");
        if (at == std::string::npos) {
            others.push_back(line);
            continue;
        }
        EXPECT_EQ(line.substr(at + 14), std::to_string(next)) << "record lost or repeated";
        ++next;
    }
    // This catches records missing from the end, which the per-line check cannot see.
    EXPECT_EQ(next, count);
    return others;
}

struct ExitCase {
    const char* mode;
};

// gtest calls PrintTo to show the parameter in failure messages.
void PrintTo(const ExitCase& exit, std::ostream* out) {
    *out << exit.mode;
}

class NormalExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(NormalExit, DeliversEveryQueuedRecord) {
    testsupport::TempDir dir;
    const std::string path = dir.file("app.log");
    constexpr int kRecords = 100000;
    // The child's arguments are the mode (return from main or std::exit), the log path and the
    // number of records to queue.
    const ChildEnd end = runChild({GetParam().mode, path, std::to_string(kRecords)});
    ASSERT_TRUE(end.finished);
    ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
    EXPECT_EQ(WEXITSTATUS(end.status), 0);
    // In these two modes no line other than the numbered records is expected in the file.
    EXPECT_TRUE(expectAllRecords(path, kRecords).empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, NormalExit, ::testing::Values(ExitCase{"return"}, ExitCase{"exit"}),
                         [](const auto& info) {
                             return std::string(info.param.mode) == "return" ? "ReturnFromMain" : "StdExit";
                         });

struct CrashCase {
    const char* name;
    const char* mode;
    int signal;
    const char* signalName;
};

void PrintTo(const CrashCase& crash, std::ostream* out) {
    *out << crash.name;
}

class FatalSignal : public ::testing::TestWithParam<CrashCase> {};

// Here the child must die of the signal itself rather than exit, and the file must hold every
// record plus exactly one line that reports the signal at Error level.
TEST_P(FatalSignal, LeavesEveryRecordAndTheSignalRecordAndDiesOfTheSignal) {
    const CrashCase& crash = GetParam();
    testsupport::TempDir dir;
    const std::string path = dir.file("app.log");
    const std::string marker = dir.file("marker");
    // These are the records the child queues before it triggers the crash; the fourth argument is
    // a marker file for the chained mode.
    constexpr int kRecords = 5001;
    const ChildEnd end = runChild({crash.mode, path, std::to_string(kRecords), marker});
    ASSERT_TRUE(end.finished);
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "status " << end.status;
    EXPECT_EQ(WTERMSIG(end.status), crash.signal);
    const auto others = expectAllRecords(path, kRecords);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_NE(others[0].find(" <Error> "), std::string::npos) << others[0];
    EXPECT_NE(others[0].find(std::string("Fatal signal ") + crash.signalName), std::string::npos) << others[0];
    // Only the chained mode installs an earlier handler. Its text in the marker file shows that
    // the crash handling passed the signal on to it.
    if (std::string(crash.mode) == "chained") {
        EXPECT_EQ(testsupport::readFile(marker), "earlier handler ran\n");
    }
}

// Three of the four cases die of SIGSEGV: a null store, a stack overflow, and one with an earlier
// handler installed; the fourth dies of SIGABRT.
INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal,
                         ::testing::Values(CrashCase{"NullStore", "segv", SIGSEGV, "SIGSEGV"},
                                           CrashCase{"ChainsToEarlierHandler", "chained", SIGSEGV, "SIGSEGV"},
                                           CrashCase{"Abort", "abort", SIGABRT, "SIGABRT"},
                                           CrashCase{"StackOverflow", "overflow", SIGSEGV, "SIGSEGV"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
