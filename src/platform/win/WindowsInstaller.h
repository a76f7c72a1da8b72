#pragma once

#include <string>

namespace vl::win {

// The Authenticode check and the start of a downloaded installer. Paths and names are UTF-8.

// The subject name (simple display form, the certificate's common name) of the certificate that
// signed the file, after WinVerifyTrust with the generic verify action accepted the signature
// against the system's trusted roots. Fails with StateFailure naming the file and Windows' reason
// when the file is unsigned, altered or signed by an untrusted chain.
std::string verifiedSigner(const std::string& path);

// Refuses (StateFailure) a file whose signature does not verify or whose signer is not the
// publisher; the name must match exactly.
void verifyInstaller(const std::string& path, const std::string& publisher);

// Opens the file through the shell's "open" action, the path as one item and no arguments, so an
// installer that asks for elevation gets the system's consent prompt. Returns once the process
// has started; its end is not awaited. Fails with SystemFailure when the shell cannot start it.
void startInstaller(const std::string& path);

// Both, in that order: nothing is started unless the check passed.
void verifyAndStartInstaller(const std::string& path, const std::string& publisher);

} // namespace vl::win
