#pragma once

#include <memory>

class Audio;
class Clock;
class Connector;
class CredentialStore;
class HttpTransport;
class ProjectSettings;
class UserFiles;

// What a tree's nodes reach through their tree instead of process-wide state, so trees side by
// side in one process (a server, a host and a guest in a test) each have their own. The program's
// entry points make the defaults of a normal run; tests give temporary and in-memory ones.
// SceneTree fills what is left empty: a user folder that refuses every name, an in-memory
// credential store, empty settings, silent audio. No HTTP transport means HTTP requests are
// unconfigured.
// Braced defaults, so a designated initializer names only the services it gives.
struct TreeServices {
  std::shared_ptr<UserFiles> user_files{};
  std::shared_ptr<CredentialStore> credentials{};
  std::shared_ptr<ProjectSettings> settings{};
  std::shared_ptr<HttpTransport> http{};
  // Opens packet transports (ENet, WebSocket; an in-memory network in tests). None means
  // components that connect or listen cannot start.
  std::shared_ptr<Connector> connector{};
  // Cues and music; the recording null one when none is given (nothing is heard).
  std::shared_ptr<Audio> audio{};
};

// The services of a normal run, for the program's entry points: the folder of
// user_files::default_data_dir(), project.cfg (ProjectSettings::from_default_file), libcurl
// (make_default_http_transport), the platform's connector on the tree's clock, and the desktop's
// credential store when desktop_credentials is set, else an in-memory one (a room server keeps no
// one's secrets).
TreeServices make_default_tree_services(bool desktop_credentials, const Clock& clock);
