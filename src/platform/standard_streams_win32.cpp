#include "platform/standard_streams.h"

namespace platform {

// Windows names what it opens by handles, which never take the place of a
// missing standard stream.
void keepStandardStreamsOpen() {}

}  // namespace platform
