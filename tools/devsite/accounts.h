#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/devsite/site.h"

namespace devsite {

// Lower-cased user name of 3 to 32 characters a-z, 0-9, ".", "_", "-"; "" when not acceptable.
std::string normalize_username(std::string_view text);

// A stored password: PBKDF2-HMAC-SHA256 of the password under the salt, in hex. Slow on purpose,
// so it is computed outside the site's lock.
std::string password_hash(std::string_view password, std::string_view salt);

struct Credentials {
  Account account;
  std::string salt;
  std::string hash;  // empty: the account has no password
};
std::optional<Credentials> find_credentials(Site& site, const std::string& username);

// A new account with an already hashed password (both empty for none); nullopt when the user
// name was taken in the meantime.
std::optional<Account> create_account(Site& site, const std::string& username,
                                      const std::string& display_name, const std::string& salt,
                                      const std::string& hash);

// Finds the account by user name, or creates it with the salt and hash given (a development
// call: the password is not checked).
std::optional<Account> find_or_create(Site& site, const std::string& username,
                                      const std::string& display_name, const std::string& salt,
                                      const std::string& hash, bool* created = nullptr);

// Approves, rejects or revokes a pairing code for the account; the error text or "".
std::string decide_pairing(Site& site, const std::string& code, const Account& account,
                           const std::string& decision);

std::string normalize_pair_code(std::string_view text);

// A signed-in browser session for the account: the cookie token.
std::string create_web_session(Site& site, const Account& account);

}  // namespace devsite
