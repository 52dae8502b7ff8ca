#include "velmira/cmd/velmira/build_settings.h"

#include <cstdlib>

#include "velmira_update_key.h"

namespace velmira::cmd::velmira {

update::UpdateBuild BuildSettings() {
  update::UpdateBuild build{
      .version = VELMIRA_BUILD_VERSION,
      .repository = VELMIRA_BUILD_REPOSITORY,
      .feed_base = VELMIRA_BUILD_FEED,
      .public_key = kBuildUpdatePublicKey,
  };
  if (build.version.empty()) build.version = "dev";
#ifdef VELMIRA_BUILD_FEED_FROM_ENVIRONMENT
  // Only the tests' release build: its feed is a loopback server of the test.
  const char* feed = std::getenv("VELMIRA_TEST_RELEASE_FEED");
  build.feed_base = feed ? feed : "";
  build.allow_loopback_http = true;
#endif
  return build;
}

}  // namespace velmira::cmd::velmira
