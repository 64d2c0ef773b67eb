#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/devsite/site.h"

namespace devsite {

// Lower-cased user name of 3 to 32 characters a-z, 0-9, ".", "_", "-"; "" when not acceptable.
std::string normalize_username(std::string_view text);

// Finds the account by user name, or creates it (with the password, when given). On a wrong
// password for an existing account that has one, nullopt and the error text.
std::optional<Account> sign_in_or_create(Site& site, const std::string& username,
                                         const std::string& display_name,
                                         const std::string& password, bool check_password,
                                         std::string& error, bool* created = nullptr);

// Approves, rejects or revokes a pairing code for the account; the error text or "".
std::string decide_pairing(Site& site, const std::string& code, const Account& account,
                           const std::string& decision);

std::string normalize_pair_code(std::string_view text);

// A signed-in browser session for the account: the cookie token.
std::string create_web_session(Site& site, const Account& account);

}  // namespace devsite
