#include "common/forms/LibraryUnits.h"

#include "common/forms/SchemaSearch.h"

namespace tolva::forms {

void StartLibraryUnits() {
    LoadSchemaSearchDll();
}

}  // namespace tolva::forms
