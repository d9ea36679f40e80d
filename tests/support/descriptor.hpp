// A descriptor of the launching process, closed when its owner goes.
#pragma once

#include <unistd.h>

#include <utility>

/// A descriptor of this process, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    /// The descriptor, -1 when there is none.
    [[nodiscard]] int get() const { return fd; }
    /// Closes the descriptor held, if any, and holds `other` (-1: none) instead.
    void reset(int other = -1) {
        if (fd >= 0) {
            close(fd);
        }
        fd = other;
    }
    /// Gives up the descriptor without closing it, and returns it.
    int release() { return std::exchange(fd, -1); }

private:
    int fd = -1;
};
