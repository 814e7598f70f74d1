/*
 * Test helpers for scratch state. One makes a uniquely named folder and removes it with its
 * contents, even where tests locked parts of it. Another sets an environment variable for a scope
 * and puts it back afterwards. Two more read and write whole files in binary mode.
 */
#include "TemporaryDirectory.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumivane::testing {

TemporaryDirectory::TemporaryDirectory() {
    // mkdtemp replaces the six X in place with a unique suffix and creates the folder with mode
    // 0700, so the pattern string becomes the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "lvs-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Tests may leave folders without write permission behind; give it back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Links are skipped so that no permission change reaches a target outside the tree; errors
        // are ignored, so removal is still tried.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

EnvironmentOverride::EnvironmentOverride(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // An unset variable leaves previous_ empty, so the destructor unsets the variable again
    // instead of setting it to an empty string.
    if (const char* current = std::getenv(name_.c_str())) {
        previous_ = current;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

EnvironmentOverride::~EnvironmentOverride() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << bytes;
}

} // namespace lumivane::testing
