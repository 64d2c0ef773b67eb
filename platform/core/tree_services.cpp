/*
 * Assembles the services of a normal run and returns them by value, with the caller's flag
 * choosing between the system credential store and one in memory.
 */
#include "platform/core/tree_services.h"

#include "platform/core/credential_store.h"
#include "platform/core/settings.h"
#include "platform/core/user_files.h"
#include "platform/net/connector.h"
#include "platform/net/http_transport.h"

TreeServices make_default_tree_services(bool desktop_credentials, const Clock& clock) {
  TreeServices services;
  services.user_files = std::make_shared<UserFiles>(user_files::default_data_dir());
  services.settings = std::make_shared<ProjectSettings>(ProjectSettings::from_default_file());
  services.http = make_default_http_transport();
  services.connector = make_platform_connector(clock);
  if (desktop_credentials) {
    services.credentials = make_system_credential_store();
  } else {
    services.credentials = std::make_shared<MemoryCredentialStore>();
  }
  // Audio is still null here; unless the caller sets it, the tree uses its silent one.
  return services;
}
