#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

/** A test's own folder, new and empty: made by mkdtemp below TMPDIR (or /tmp), so that no other
    test, nor the same test run at once in another build or process (ctest -j), is handed it; its
    name carries the test's name and the process id, so that a folder left by a crash says whose it
    was. It is deleted, with all it holds, when this goes; a link inside is deleted, not followed. */
class ScratchFolder final
{
public:
    explicit ScratchFolder (const std::string& testName)
    {
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")
                            + "/zentrak-" + testName + "-" + std::to_string (::getpid()) + "-XXXXXX";

        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::system_error (errno, std::generic_category(), "mkdtemp " + pattern);

        folder = pattern;
    }

    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const std::string& path() const     { return folder; }

private:
    std::string folder;
};
