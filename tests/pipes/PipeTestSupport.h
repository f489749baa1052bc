#pragma once

// Moved to tests/support; kept until the platform suite includes it there.
#include "support/PipeTestSupport.h"
