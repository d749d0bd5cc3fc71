#pragma once
// The credential holder of the local control service: the credential file's path and the
// credential loaded from it, shared by every server of the run. Admission checks bearer tokens
// against it; a server start replaces it; stopping the service revokes it.
#include "local_control/credentials.hpp"
#include "local_control/errors.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace local_control::auth {

class AuthManager {
  public:
    AuthManager(std::filesystem::path credential_path,
                std::optional<credentials::StoredCredential> stored)
        : path_(std::move(credential_path)), stored_(std::move(stored)) {}

    const std::filesystem::path& path() const { return path_; }

    bool has_credential() const;
    std::optional<credentials::StoredCredential> credential() const;
    // Puts `stored` in place of whatever was held (nothing clears it).
    void replace(std::optional<credentials::StoredCredential> stored);

    // True when a credential of version 1 with a well-formed hash is held and the SHA-256 of
    // `token` equals it. The comparison looks at every byte whatever the first difference, so
    // its time says nothing about how much of a guess was right.
    bool accepts(std::string_view token) const;

    // Deletes the credential file; when that fails for another reason than the file being
    // missing, overwrites it with a credential no token matches (a hash of 64 zeros, created_at
    // 0). Then forgets the held credential. When the overwrite fails too: `internal_error`, and
    // the held credential stays.
    std::expected<void, ControlError> revoke();

  private:
    const std::filesystem::path path_;
    mutable std::mutex mu_;  // guards stored_
    std::optional<credentials::StoredCredential> stored_;
};

}  // namespace local_control::auth
