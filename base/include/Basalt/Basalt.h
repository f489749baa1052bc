#pragma once

// The base library: reference counting, locks, paths, exceptions, call stacks.
#include <Basalt/CallStack.h>
#include <Basalt/Exception.h>
#include <Basalt/Lock.h>
#include <Basalt/RefCount.h>
#include <Basalt/ioPath.h>
