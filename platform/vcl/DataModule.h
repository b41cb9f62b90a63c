#pragma once
// A data module: a non-visual container of datasets and other components. Those owned by the
// application object are the program's data modules.
#include "platform/vcl/Component.h"

namespace tolva::vcl {

class DataModule : public Component {
public:
    using Component::Component;
};

}  // namespace tolva::vcl
