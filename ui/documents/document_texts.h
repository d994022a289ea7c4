#pragma once
// Small texts and places the document commands share: a file's last-write stamp, a bounded
// list of names for a message, the folder a settings document is read into, the folder the
// document dialogs start in and the stem a new document is named after.

#include <filesystem>
#include <string>
#include <vector>

namespace documents {

// The file's last write in local time, "YYYY-MM-DD HH:MM"; empty when it cannot be read.
std::string lastWriteStamp(const std::filesystem::path& file);
// At most eight names joined by ", "; from nine on, ", ... (<count> in all)" follows.
std::string formatNameList(const std::vector<std::string>& names);
// ".halcyte" or ".k4pkg", letter case ignored.
bool isPackagePath(const std::filesystem::path& file);
// The decimal 64-bit FNV-1a of the UTF-16LE text of the absolute path followed by its stamp:
// a changed file gets a new key.
std::string settingsExtractionKey(const std::filesystem::path& file);
// fileCacheFolder()/config/<key>.
std::filesystem::path settingsExtractionFolder(const std::filesystem::path& file);

// What the folder and stem of a new or chosen document follow, first that applies.
struct DocumentPlaces {
    std::filesystem::path currentDocument;  // empty: none
    std::filesystem::path hostDocument;     // the open scene's bindings; empty: none
    std::filesystem::path openScene;        // empty: none
    std::string savedFolder;                // viewer.ini "halcyteFolder"
    std::filesystem::path userDocuments;    // the user's Documents folder
    std::filesystem::path preparedSource;   // the export the open scene was prepared from; empty: none
};
std::filesystem::path documentFolderOf(const DocumentPlaces& places);
std::string defaultDocumentStemOf(const DocumentPlaces& places);

// The places of the running studio (current document, bindings, viewer.ini, Documents).
DocumentPlaces currentDocumentPlaces();
std::filesystem::path documentFolder();
std::string defaultDocumentStem();

}  // namespace documents
