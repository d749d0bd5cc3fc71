#include "local_control/auth.hpp"

#include <openssl/crypto.h>

#include <cerrno>

#include <unistd.h>

namespace local_control::auth {

bool AuthManager::has_credential() const {
    std::lock_guard lk(mu_);
    return stored_.has_value();
}

std::optional<credentials::StoredCredential> AuthManager::credential() const {
    std::lock_guard lk(mu_);
    return stored_;
}

void AuthManager::replace(std::optional<credentials::StoredCredential> stored) {
    std::lock_guard lk(mu_);
    stored_ = std::move(stored);
}

bool AuthManager::accepts(std::string_view token) const {
    // Hashed before the lock: the lock is held for the one comparison only.
    const auto presented = credentials::hash_token(token);
    if (!presented) return false;
    std::lock_guard lk(mu_);
    if (!stored_ || stored_->version != 1) return false;
    const auto expected = credentials::decode_hash(stored_->token_hash);
    if (!expected) return false;
    return CRYPTO_memcmp(presented->data(), expected->data(), expected->size()) == 0;
}

std::expected<void, ControlError> AuthManager::revoke() {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        if (!credentials::save(path_, credentials::TokenHash{}, 0))
            return std::unexpected(ControlError::Code::internal_error);
    }
    replace(std::nullopt);
    return {};
}

}  // namespace local_control::auth
