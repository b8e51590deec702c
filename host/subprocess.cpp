#include "host/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace fx::host {

namespace {

void closeAll(Subprocess& process) {
    if (process.pipe >= 0) close(process.pipe);
    if (process.errors) fclose(process.errors);
    process.pipe = -1;
    process.errors = nullptr;
}

std::string lastErrorLine(FILE* errors) {
    if (!errors) return "";
    std::string text;
    char buffer[4096];
    rewind(errors);
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, errors)) > 0) text.append(buffer, count);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t start = text.find_last_of('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace

bool startSubprocess(const std::vector<std::string>& argv, PipeDirection direction, Subprocess& process,
                     std::string& error) {
    process = Subprocess{};
    process.program = argv.at(0);
    // A writer must see a child that died as a failed write, not be killed by SIGPIPE.
    if (direction == PipeDirection::ToChild) signal(SIGPIPE, SIG_IGN);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = "cannot create a pipe: " + std::string(strerror(errno));
        return false;
    }
    int childEnd = direction == PipeDirection::FromChild ? ends[1] : ends[0];
    process.pipe = direction == PipeDirection::FromChild ? ends[0] : ends[1];
    process.errors = tmpfile();
    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (direction == PipeDirection::FromChild) {
        posix_spawn_file_actions_adddup2(&actions, nullFd, 0);
        posix_spawn_file_actions_adddup2(&actions, childEnd, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, childEnd, 0);
        posix_spawn_file_actions_adddup2(&actions, nullFd, 1);
    }
    posix_spawn_file_actions_adddup2(&actions, process.errors ? fileno(process.errors) : nullFd, 2);

    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    int status =
        nullFd < 0 ? errno : posix_spawnp(&process.pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(childEnd);
    if (nullFd >= 0) close(nullFd);
    if (status != 0) {
        error = "cannot run " + process.program + ": " + strerror(status);
        closeAll(process);
        process.pid = -1;
        return false;
    }
    return true;
}

size_t readFromSubprocess(Subprocess& process, void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t count = read(process.pipe, static_cast<char*>(data) + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        done += static_cast<size_t>(count);
    }
    return done;
}

bool writeToSubprocess(Subprocess& process, const void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t count = write(process.pipe, static_cast<const char*>(data) + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

bool finishSubprocess(Subprocess& process, std::string& error) {
    if (process.pipe >= 0) close(process.pipe);
    process.pipe = -1;
    int status = 0;
    bool waited = false;
    if (process.pid > 0) {
        while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
        }
        waited = true;
    }
    process.pid = -1;
    bool ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        std::string detail = lastErrorLine(process.errors);
        if (detail.empty())
            detail = waited && WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                   : "exit status " + std::to_string(WEXITSTATUS(status));
        error = process.program + " failed: " + detail;
    }
    closeAll(process);
    return ok;
}

void stopSubprocess(Subprocess& process) {
    if (process.pid > 0) {
        kill(process.pid, SIGTERM);
        close(process.pipe);
        process.pipe = -1;
        while (waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    process.pid = -1;
    closeAll(process);
}

bool runAndCapture(const std::vector<std::string>& argv, std::string& output, std::string& error) {
    Subprocess process;
    if (!startSubprocess(argv, PipeDirection::FromChild, process, error)) return false;
    output.clear();
    char buffer[4096];
    size_t count;
    while ((count = readFromSubprocess(process, buffer, sizeof buffer)) > 0) output.append(buffer, count);
    return finishSubprocess(process, error);
}

}  // namespace fx::host
