/*
 * Tests which folder HALCYTE_CONTENT_STORE gives the content store and where the texture cache
 * lands as a result, with the variable set for one case at a time.
 */
#include "app/process/switches.h"
#include "storage/cache_root.h"
#include "storage/texture_cache_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

namespace fs = std::filesystem;

// Sets HALCYTE_CONTENT_STORE (or unsets it) for one case and puts the old value back.
class ContentStoreVariable {
public:
    explicit ContentStoreVariable(const char* value) {
        // Copied into a string before setenv runs, because the pointer from getenv may not outlive
        // a change to the variable.
        if (const char* old = std::getenv(kName)) old_ = old;
        if (value) ::setenv(kName, value, 1);
        else ::unsetenv(kName);
        // Comes after the change, so that a value the switches read earlier cannot outlast it.
        switches::resetForTests();
    }
    ~ContentStoreVariable() {
        if (old_) ::setenv(kName, old_->c_str(), 1);
        else ::unsetenv(kName);
        switches::resetForTests();
    }

private:
    static constexpr const char* kName = "HALCYTE_CONTENT_STORE";
    std::optional<std::string> old_;
};

}  // namespace

TEST(ContentStore, TheVariableNamesSwitchesOffOrDefaultsTheStore) {
    struct Case {
        const char* value;  // null: unset
        fs::path store;
        const char* textures;  // beneath the store, or beneath the cache root without one
    };
    const fs::path base = "/var/cache/halcyte";
    // Only the exact text "0" switches the store off; "00" is an ordinary relative folder, and an
    // empty value acts like an unset one.
    const Case cases[] = {
        {nullptr, base / "content", "textures"},
        {"", base / "content", "textures"},
        {"0", fs::path(), "texture-cache"},
        {"/srv/shared store", "/srv/shared store", "textures"},
        {"00", "00", "textures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ContentStoreVariable variable(c.value);
        EXPECT_EQ(contentStoreFolder(base), c.store);
        const fs::path root = storage::cacheRootPath();
        const fs::path store = contentStoreFolder(root);
        // With "0" the store is empty and the textures go to "texture-cache" right beneath the
        // cache root.
        EXPECT_EQ(textureCacheFolder(), (store.empty() ? root : store) / c.textures);
    }
}
