#pragma once

// Every public header of the library.
#include <Basalt/Basalt.h>

#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/IByteDataOutput.h>
#include <OrvaneIO/IDataInput.h>
#include <OrvaneIO/IDataOutput.h>
#include <OrvaneIO/INotifyingByteDataInput.h>
#include <OrvaneIO/IDataChannel.h>

#include <OrvaneIO/CommunicationChannel.h>
#include <OrvaneIO/DataInputFF.h>
#include <OrvaneIO/DataInputMemory.h>
#include <OrvaneIO/DataInputString.h>
#include <OrvaneIO/DataOutputFF.h>
#include <OrvaneIO/DataOutputString.h>
