/*
 * Holds the process-wide hooks; setting them replaces the whole set at once.
 */
#include "ui/documents/document_hooks.h"

namespace documents {
namespace {

DocumentHooks g_hooks;

}  // namespace

void setDocumentHooks(const DocumentHooks& hooks) { g_hooks = hooks; }
const DocumentHooks& documentHooks() { return g_hooks; }

}  // namespace documents
