#include "importtool/errors.h"

namespace importtool {

// Out of line, so that each class has one type identity shared by the tool and the package.
Exception::~Exception() = default;
EProjet::~EProjet() = default;
EAbstractError::~EAbstractError() = default;
EDatabaseError::~EDatabaseError() = default;
EAbort::~EAbort() = default;

}  // namespace importtool
