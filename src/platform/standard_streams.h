// Standard input, output and error, before a program opens anything else.
#pragma once

namespace platform {

// Opens /dev/null in place of whichever of standard input, output and error is
// closed, so that nothing the program opens later (the block, a socket) takes
// one of their numbers. First thing in main.
void keepStandardStreamsOpen();

}  // namespace platform
