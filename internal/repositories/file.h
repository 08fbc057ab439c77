#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "internal/interfaces/repositories.h"

namespace quorvalent::repositories {

// Image files below the public web directory: the target path is the directory's path followed
// directly by the stored name. A stored name is "/files/" and one file name; any other name is
// refused before the file system is touched. No directory is ever created.
class fileRepository final : public interfaces::FileRepository {
public:
    explicit fileRepository(std::filesystem::path publicDir) : publicDir_(std::move(publicDir)) {}

    // Writes the content, replacing a file of that name; the new file appears whole or not at
    // all. A failed write removes what it had written.
    Status Save(std::string_view content, const std::string& storedName) const override;
    // Removes the file and its smaller copies; a file that is already gone counts as removed.
    Status Delete(const std::string& storedName) const override;

private:
    std::string Target(const std::string& storedName) const { return publicDir_.native() + storedName; }
    std::filesystem::path publicDir_;
};

}  // namespace quorvalent::repositories
