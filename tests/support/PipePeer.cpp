#include "support/ChildProcess.h"

namespace OrvaneTest {

#if defined(_WIN32)
// The peer lies next to the test programs (the build puts every executable
// and DLL into one folder), so it is found without converting build paths.
std::string PipePeerPath() {
    std::string path = ThisProgramPath();
    path.resize(path.find_last_of("\\/") + 1);
    return path + "pipe_peer.exe";
}
#else
std::string PipePeerPath() {
    return ORVANE_PIPE_PEER_PATH;
}
#endif

} // namespace OrvaneTest
