#include "platform/win/WindowsInstaller.h"

#include <vector>

#include <windows.h>

#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "platform/win/WinErrors.h"
#include "platform/win/WinStrings.h"

namespace vl::win {

namespace {

std::string hex(unsigned long value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
        text += digits[(value >> shift) & 0xF];
    }
    return text;
}

// Closes the trust state on every way out, including a failure while reading the signer.
class TrustCheck {
public:
    explicit TrustCheck(const std::wstring& path)
        : _path(path) {
        _file.cbStruct = sizeof _file;
        _file.pcwszFilePath = _path.c_str();
        _data.cbStruct = sizeof _data;
        _data.dwUIChoice = WTD_UI_NONE;
        // Revocation is not looked up online: an offline machine could never update otherwise,
        // and the signer's name is checked below in any case.
        _data.fdwRevocationChecks = WTD_REVOKE_NONE;
        _data.dwUnionChoice = WTD_CHOICE_FILE;
        _data.pFile = &_file;
        _data.dwStateAction = WTD_STATEACTION_VERIFY;
        _data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    }
    ~TrustCheck() {
        if (_verified) {
            _data.dwStateAction = WTD_STATEACTION_CLOSE;
            GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
            WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &_data);
        }
    }
    TrustCheck(const TrustCheck&) = delete;
    TrustCheck& operator=(const TrustCheck&) = delete;

    LONG verify() {
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &_data);
        _verified = true;
        return status;
    }

    // The leaf certificate of the signer that the verification accepted.
    PCCERT_CONTEXT signerCertificate() const {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(_data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) {
            return nullptr;
        }
        return signer->pasCertChain[0].pCert;
    }

private:
    std::wstring _path;
    WINTRUST_FILE_INFO _file{};
    WINTRUST_DATA _data{};
    bool _verified = false;
};

// The subject's common name itself: the simple display name would fall back to the unit or the
// organisation of a certificate without one, which a publisher name must not match.
std::string subjectOf(PCCERT_CONTEXT certificate) {
    const auto oid = const_cast<char*>(szOID_COMMON_NAME);
    const DWORD length = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    if (length <= 1) {
        return {};
    }
    std::vector<wchar_t> name(length, L'\0');
    CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), length);
    return toUtf8(std::wstring(name.data()));
}

} // namespace

std::string verifiedSigner(const std::string& path) {
    TrustCheck check(toWide(path));
    const LONG status = check.verify();
    if (status != ERROR_SUCCESS) {
        const auto code = static_cast<unsigned long>(status);
        throw StateFailure("The installer " + path + " is not trusted: " + systemMessage(code) + " (" +
                           hex(code) + ")");
    }
    const PCCERT_CONTEXT certificate = check.signerCertificate();
    if (certificate == nullptr) {
        throw StateFailure("The installer " + path + " names no signer certificate");
    }
    return subjectOf(certificate);
}

void verifyInstaller(const std::string& path, const std::string& publisher) {
    const std::string signer = verifiedSigner(path);
    if (signer.empty() || signer != publisher) {
        throw StateFailure("The installer " + path + " is signed by \"" + signer + "\", not by \"" +
                           publisher + "\"");
    }
}

void startInstaller(const std::string& path) {
    const std::wstring file = toWide(path);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The shell may hand the start to another thread; waiting for that here keeps "started" true
    // when this returns, even if the caller's thread ends soon after.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        throw SystemFailure("Cannot start the installer " + path, GetLastError());
    }
}

void verifyAndStartInstaller(const std::string& path, const std::string& publisher) {
    verifyInstaller(path, publisher);
    startInstaller(path);
}

} // namespace vl::win
