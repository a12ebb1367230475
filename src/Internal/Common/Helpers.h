// Small helpers shared by the server, the clients and the tools: the TCP
// port of an IPC mailbox name, the local-host test, the public data folders,
// error texts and the debugger test.
#pragma once

#include <string>

namespace kivora {

// The port for an IPC mailbox name: 50010 for the server's client-to-server
// mailbox, 50050 for a name with "_S2CMailbox", 60050 for anything else
// (the first port a listener tries).
int mailboxNameToPort(const std::string& mailboxName);
int mailboxNameToPort(const char* mailboxName);

// Whether host names this computer: null or empty, ".", "localhost" (any
// case), the IPv4 loopback address, or this computer's own name (any case).
bool isLocalHost(const char* host);

bool isDebuggerAttached();

// The Kivora folder of the public data: "public" in the all-users folder
// ($AllUsersProfile, else /var/lib/kivora) when it can be written, else
// $HOME/.local/share/kivora, else the program's own folder. Worked out once
// per process.
std::string getKivoraPublicFolder();
// The same rule, worked out afresh (for tests and tools).
std::string findKivoraPublicFolder();
// The public folder joined with "Xml", "Scratch" or "Calibrated"; with
// create set, a missing folder is created with its missing parents.
std::string getKivoraXmlFolder(bool create);
std::string getKivoraScratchFolder(bool create);
std::string getKivoraCalibratedFolder(bool create);

// A value that a peer sent, fit to be part of a file name: A-Z, a-z, 0-9,
// '-' and '_' are kept, every other byte becomes '_', so the value can never
// name another folder ("../x" gives "___x").
std::string fileNamePart(const std::string& value);

// The system's text for an error number, without line breaks; "Unknown"
// for a number the system has no text for.
std::string win32ErrorText(int code);

} // namespace kivora
