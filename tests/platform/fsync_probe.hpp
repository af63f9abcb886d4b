#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

// What one flush to the device saw: the flushed file's path, its size at that moment and
// whether it was a directory.
struct FlushRecord {
    std::string path;
    std::uint64_t size;
    bool directory;
};

// While one exists, every fsync of this process is recorded (in order) and, when asked,
// directory flushes fail, as they can on a real device. The test binary's own fsync
// stands in for the C library's, so the code under test runs unchanged.
class FlushProbe {
public:
    FlushProbe();
    ~FlushProbe();
    FlushProbe(const FlushProbe&) = delete;
    FlushProbe& operator=(const FlushProbe&) = delete;

    std::vector<FlushRecord> records() const;
    void fail_directory_flushes(bool fail);
};

}  // namespace vorn::test
