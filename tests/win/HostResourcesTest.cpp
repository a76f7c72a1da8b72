// vistaloom.exe's resources, read back through Windows' own readers (version.dll, the resource
// functions), as Explorer and the loader see them.
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// vistaloom.exe is expected beside the test program itself.
std::wstring programPath() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\')) + L"\\vistaloom.exe";
}

class HostResources : public testing::Test {
protected:
    void SetUp() override {
        // Loading as a data file and image resource maps the program for reading without running
        // any of its code; failure ends the test before its body.
        _module = LoadLibraryExW(programPath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(_module, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (_module != nullptr) {
            FreeLibrary(_module);
        }
    }

    // Returns an empty string when the resource is absent; otherwise it copies SizeofResource
    // bytes out of the mapped module.
    std::string resource(const wchar_t* type, WORD id) const {
        HRSRC found = FindResourceW(_module, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) {
            return {};
        }
        HGLOBAL loaded = LoadResource(_module, found);
        const auto* bytes = static_cast<const char*>(LockResource(loaded));
        return std::string(bytes, SizeofResource(_module, found));
    }

    HMODULE _module = nullptr;
};

std::wstring versionString(const std::vector<char>& block, const wchar_t* name) {
    // 040904E4 joins language 0x0409 and code page 0x04E4, which are 1033 and 1252, the pair the
    // translation check expects.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904E4\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr) {
        return L"<missing>";
    }
    // length counts the terminating zero, so wcsnlen trims it; absent keys give "<missing>", which
    // no expected value equals.
    return std::wstring(value, wcsnlen(value, length));
}

TEST_F(HostResources, VersionInformationReadsBack) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(programPath().c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(programPath().c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(1, 7));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(1, 7));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 1033);
    EXPECT_EQ(translation[1], 1252);

    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {
        {L"FileVersion", L"0.1.7+1"},       {L"ProductVersion", L"0.1.7+1"},
        {L"FileDescription", L"vistaloom"}, {L"InternalName", L"vistaloom"},
        {L"ProductName", L"vistaloom"},     {L"OriginalFilename", L"vistaloom.exe"},
    };
    for (const auto& entry : strings) {
        EXPECT_EQ(versionString(block, entry.name), entry.value)
            << std::string(entry.name, entry.name + wcslen(entry.name));
    }
    EXPECT_NE(versionString(block, L"CompanyName"), L"<missing>");
    EXPECT_NE(versionString(block, L"LegalCopyright"), L"<missing>");
}

TEST_F(HostResources, ManifestAsksForTheInvokersRightsAndPerMonitorV2OnWindows10) {
    // Wine reports per-monitor awareness with or without a manifest, and never V2, so only the
    // manifest itself can be checked here.
    const std::string manifest = resource(RT_MANIFEST, 1);
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
    EXPECT_NE(manifest.find(R"(uiAccess="false")"), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2</dpiAwareness>"), std::string::npos);
    EXPECT_NE(manifest.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"),
              std::string::npos);
    // The program draws no common controls of its own.
    EXPECT_EQ(manifest.find("Common-Controls"), std::string::npos);
    EXPECT_EQ(manifest.find("dependentAssembly"), std::string::npos);
}

#pragma pack(push, 2)
// With 2-byte packing the entry is 14 bytes, the size each group record has in the resource, so
// seven entries follow a 6-byte header in 104 bytes.
struct IconGroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitsPerPixel;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_F(HostResources, IconGroup101HoldsSevenSquarePng32Images) {
    const std::string group = resource(RT_GROUP_ICON, 101);
    ASSERT_GE(group.size(), 6u);
    WORD header[3] = {};
    std::memcpy(header, group.data(), sizeof header);
    // The header's three words are reserved, type and count; type 1 marks icons and count must be
    // 7.
    ASSERT_EQ(header[1], 1) << "not an icon group";
    ASSERT_EQ(header[2], 7);
    ASSERT_EQ(group.size(), 6 + 7 * sizeof(IconGroupEntry));
    std::vector<unsigned> sizes;
    for (int i = 0; i < 7; ++i) {
        IconGroupEntry entry{};
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.bitsPerPixel, 32);
        const std::string image = resource(RT_ICON, entry.id);
        ASSERT_GE(image.size(), 26u);
        // Every image must start with the PNG signature.
        ASSERT_EQ(image.compare(0, 8, "\x89PNG\r\n\x1a\n", 8), 0) << "image " << i << " is not a PNG";
        auto be32 = [&](size_t at) {
            return (unsigned(static_cast<unsigned char>(image[at])) << 24) |
                   (unsigned(static_cast<unsigned char>(image[at + 1])) << 16) |
                   (unsigned(static_cast<unsigned char>(image[at + 2])) << 8) |
                   unsigned(static_cast<unsigned char>(image[at + 3]));
        };
        // In a PNG the first chunk, IHDR, starts its width at byte 16 and height at byte 20, both
        // big-endian, after the 8-byte signature and the chunk's length and name.
        const unsigned width = be32(16);
        EXPECT_EQ(be32(20), width);
        // The group's width byte holds the size modulo 256, so a 256-pixel image is listed as 0.
        EXPECT_EQ(entry.width, width % 256);
        // Eight bits per channel, red, green, blue and alpha: 32 bits per pixel.
        EXPECT_EQ(image[24], 8);
        EXPECT_EQ(image[25], 6);
        sizes.push_back(width);
    }
    // The sizes must come in this order, smallest first.
    EXPECT_EQ(sizes, (std::vector<unsigned>{16, 24, 32, 48, 64, 128, 256}));
}

} // namespace
