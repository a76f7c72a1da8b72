#include "platform/win/WindowsInstaller.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include "platform/win/WinErrors.h"
#include "platform/win/WinStrings.h"

namespace vl::win {
namespace {

const std::string publisher = "Vistaloom Lane Publisher";

// signed/ beside this program: the stand-in installers the lane's build signed.
std::wstring signedFolder() {
    wchar_t buffer[MAX_PATH * 4] = {};
    std::wstring self(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4));
    return self.substr(0, self.find_last_of(L'\\') + 1) + L"signed\\";
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Polls the file system, which is where the stand-in installer reports; not a timing check.
bool appears(const std::wstring& path) {
    for (int i = 0; i < 3000 && !exists(path); ++i) {
        Sleep(10);
    }
    return exists(path);
}

// A fresh copy in a folder of its own, so each test sees only its own markers.
std::wstring copyOf(const std::wstring& name) {
    static int serial = 0;
    wchar_t temp[MAX_PATH + 1] = {};
    const std::wstring folder = std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)) +
                                L"vistaloom-installer-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(++serial) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring target = folder + L"vistaloom-0.2.0-x64.exe";
    // Wine reuses process ids from run to run and the folder outlives the run, so markers of an
    // earlier run may already lie here; they must not be taken for this run's.
    for (const wchar_t* marker : {L".started", L".stop", L".ended"}) {
        DeleteFileW((target + marker).c_str());
    }
    EXPECT_TRUE(CopyFileW((signedFolder() + name).c_str(), target.c_str(), FALSE)) << GetLastError();
    return target;
}

// Puts the lane's throw-away root among the current user's trusted roots for one test.
class TrustedRoot {
public:
    TrustedRoot() {
        std::ifstream in(std::filesystem::path(signedFolder() + L"root.der"), std::ios::binary);
        const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), {});
        _store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        added = _store && !der.empty() &&
                CertAddEncodedCertificateToStore(_store, X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &_certificate);
    }
    ~TrustedRoot() {
        if (_certificate) {
            CertDeleteCertificateFromStore(_certificate); // frees the context too
        }
        if (_store) {
            CertCloseStore(_store, 0);
        }
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;

    bool added = false;

private:
    HCERTSTORE _store = nullptr;
    PCCERT_CONTEXT _certificate = nullptr;
};

std::string refusal(const std::wstring& file) {
    try {
        verifyAndStartInstaller(toUtf8(file), publisher);
    } catch (const StateFailure& e) {
        return e.what();
    }
    return {};
}

bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsInstaller, RefusesAnUnsignedInstaller) {
    const std::wstring file = copyOf(L"unsigned.exe");
    const std::string error = refusal(file);
    EXPECT_EQ(error.rfind("The installer " + toUtf8(file) + " is not trusted: ", 0), 0u) << error;
    EXPECT_FALSE(exists(file + L".started"));
    EXPECT_TRUE(exists(file)); // the download stays for the user to look at
}

TEST(WindowsInstaller, RefusesASignatureFromAnUntrustedRoot) {
    if (underWine()) {
        // Wine's trust provider accepts a chain that ends in a root nobody trusts; Windows does not.
        GTEST_SKIP() << "Wine does not check the root of an Authenticode chain";
    }
    const std::wstring file = copyOf(L"signed-by-publisher.exe");
    const std::string error = refusal(file);
    EXPECT_EQ(error.rfind("The installer " + toUtf8(file) + " is not trusted: ", 0), 0u) << error;
    EXPECT_FALSE(exists(file + L".started"));
}

TEST(WindowsInstaller, RefusesAnotherPublisher) {
    TrustedRoot root;
    ASSERT_TRUE(root.added);
    const std::wstring file = copyOf(L"signed-by-other.exe");
    EXPECT_EQ(verifiedSigner(toUtf8(file)), "Someone Else Entirely");
    EXPECT_EQ(refusal(file),
              "The installer " + toUtf8(file) +
                  " is signed by \"Someone Else Entirely\", not by \"Vistaloom Lane Publisher\"");
    EXPECT_FALSE(exists(file + L".started"));
}

TEST(WindowsInstaller, RefusesAnInstallerAlteredAfterSigning) {
    TrustedRoot root;
    ASSERT_TRUE(root.added);
    const std::wstring file = copyOf(L"altered.exe");
    const std::string error = refusal(file);
    EXPECT_EQ(error.rfind("The installer " + toUtf8(file) + " is not trusted: ", 0), 0u) << error;
    EXPECT_FALSE(exists(file + L".started"));
}

TEST(WindowsInstaller, StartsTheVerifiedInstallerWithoutWaitingForIt) {
    TrustedRoot root;
    ASSERT_TRUE(root.added);
    const std::wstring file = copyOf(L"signed-by-publisher.exe");
    EXPECT_EQ(verifiedSigner(toUtf8(file)), publisher);

    verifyAndStartInstaller(toUtf8(file), publisher);

    // It started and is still running: it ends only once told to.
    EXPECT_TRUE(appears(file + L".started"));
    EXPECT_FALSE(exists(file + L".ended"));
    CloseHandle(CreateFileW((file + L".stop").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    EXPECT_TRUE(appears(file + L".ended"));
}

TEST(WindowsInstaller, StartFailureCarriesTheSystemText) {
    try {
        startInstaller("C:\\no\\such\\folder\\vistaloom-0.2.0-x64.exe");
        FAIL() << "started";
    } catch (const SystemFailure& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot start the installer C:\\no\\such\\folder\\", 0), 0u)
            << e.what();
    }
}

} // namespace
} // namespace vl::win
