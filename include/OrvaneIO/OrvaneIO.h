#pragma once

// Every public header of the library.
#include <Basalt/Basalt.h>

#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/IByteDataOutput.h>
#include <OrvaneIO/IDataInput.h>
#include <OrvaneIO/IDataOutput.h>
#include <OrvaneIO/INotifyingByteDataInput.h>
#include <OrvaneIO/IDataChannel.h>
#include <OrvaneIO/RefCounted.h>

#include <OrvaneIO/IByteDataInputEx.h>
#include <OrvaneIO/IByteDataInputOutput.h>
#include <OrvaneIO/IByteDataInputProtocol.h>
#include <OrvaneIO/IByteDataOutputEx.h>
#include <OrvaneIO/IByteDataOutputProtocol.h>
#include <OrvaneIO/ByteDataInputDefaultProtocol.h>
#include <OrvaneIO/ByteDataInputRawProtocol.h>
#include <OrvaneIO/ByteDataOutputDefaultProtocol.h>
#include <OrvaneIO/ByteDataOutputRawProtocol.h>

#include <OrvaneIO/DataBitInput.h>
#include <OrvaneIO/DataBitOutput.h>

#include <OrvaneIO/CommunicationChannel.h>

#include <OrvaneIO/DataInputFF.h>
#include <OrvaneIO/DataInputFile.h>
#include <OrvaneIO/DataInputMemory.h>
#include <OrvaneIO/DataInputString.h>
#include <OrvaneIO/DataOutputFF.h>
#include <OrvaneIO/DataOutputFile.h>
#include <OrvaneIO/DataOutputString.h>

#include <OrvaneIO/IPCTools.h>
#include <OrvaneIO/Version.h>
#include <OrvaneIO/DataInputOutputPipe.h>
#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>
#include <OrvaneIO/EventLoop.h>
#include <OrvaneIO/NativeHandle.h>
#include <OrvaneIO/PipeAcceptor.h>
#include <OrvaneIO/PipeErrors.h>
#include <OrvaneIO/PipeName.h>
#include <OrvaneIO/DataStdInput.h>
#include <OrvaneIO/DataStdOutput.h>
#include <OrvaneIO/Subprocess.h>
#include <OrvaneIO/Timeout.h>
