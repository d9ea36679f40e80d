// A library preloaded into the program by the process tests: it notes in a log file when
// standard output is closed and every C library call that touches it afterwards.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

/// Standard output once it was closed, null before.
std::FILE* closedOutput = nullptr;

/// Appends `what` and a newline to the file that QUEUESIM_STDOUT_WATCH_LOG names, without
/// stdio, which is what is being watched.
void note(const char* what) {
    const char* const path = std::getenv("QUEUESIM_STDOUT_WATCH_LOG");
    if (path == nullptr) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    static_cast<void>(!write(fd, what, std::strlen(what)));
    static_cast<void>(!write(fd, "\n", 1));
    close(fd);
}

/// Notes `call` when it touches standard output after it was closed.
void watch(const std::FILE* stream, const char* call) {
    if (stream != nullptr && stream == closedOutput) {
        note(call);
    }
}

/// The C library's own function `name`, which this library stands in front of.
template <typename Function>
Function* next(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fclose(std::FILE* stream) {
    watch(stream, "fclose(stdout) again");
    if (stream == stdout) {
        closedOutput = stream;
        note("fclose(stdout)");
    }
    return next<int(std::FILE*)>("fclose")(stream);
}

int fflush(std::FILE* stream) {
    watch(stream, "fflush(stdout) after fclose");
    return next<int(std::FILE*)>("fflush")(stream);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them its own way.
std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream) {
    watch(stream, "fwrite(stdout) after fclose");
    return next<std::size_t(const void*, std::size_t, std::size_t, std::FILE*)>("fwrite")(data, size, count, stream);
}

int fputc(int c, std::FILE* stream) {
    watch(stream, "fputc(stdout) after fclose");
    return next<int(int, std::FILE*)>("fputc")(c, stream);
}

int putc(int c, std::FILE* stream) {
    watch(stream, "putc(stdout) after fclose");
    return next<int(int, std::FILE*)>("putc")(c, stream);
}

std::wint_t putwc(wchar_t c, std::FILE* stream) {
    watch(stream, "putwc(stdout) after fclose");
    return next<std::wint_t(wchar_t, std::FILE*)>("putwc")(c, stream);
}

std::wint_t fputwc(wchar_t c, std::FILE* stream) {
    watch(stream, "fputwc(stdout) after fclose");
    return next<std::wint_t(wchar_t, std::FILE*)>("fputwc")(c, stream);
}

}  // extern "C"
