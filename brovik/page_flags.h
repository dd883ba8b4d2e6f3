// The flags that every subcommand which connects shares after its own:
// --auto-connect, and for page subcommands and batch the settings of the
// page (--viewport, --device, ... --block). A handler does not define
// them; Ctx::parse adds them to its flag set.
#pragma once

#include <string>
#include <vector>

#include "functions/page/emulation.h"
#include "functions/support/flags.h"

namespace brovik {

struct SharedFlags {
  bool* autoConnect = nullptr;
  // The settings' texts; null when the subcommand takes no settings.
  std::string* viewport = nullptr;
  std::string* device = nullptr;
  std::string* userAgent = nullptr;
  std::string* locale = nullptr;
  std::string* timezone = nullptr;
  std::string* geolocation = nullptr;
  std::string* colorScheme = nullptr;
  std::string* media = nullptr;
  bool* offline = nullptr;
  std::string* throttle = nullptr;
  stringList headers;
  stringList blocked;
  stringList routes;
  std::string* routeType = nullptr;
};

// Defines --auto-connect.
void defineAutoConnect(FlagSet& fs, SharedFlags& flags);

// Defines the settings flags, in this order: --viewport --device
// --user-agent --locale --timezone --geolocation --color-scheme --media
// --offline --throttle --header --block --route --route-type.
void defineSettingsFlags(FlagSet& fs, SharedFlags& flags);

// The settings the parsed flags ask for (none when the subcommand takes
// none), every value checked.
Result<PageSettings> settingsFromFlags(const FlagSet& fs, const SharedFlags& flags);

}  // namespace brovik
