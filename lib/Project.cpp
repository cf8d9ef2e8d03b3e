// The banner: the product's description and version with the build date and time.
#include "Project.h"

#include "String.h"

std::string getBanner() {
    return String::format("%s v%s (%s, %s)", getProjectDescription().c_str(),
                          getProjectVersion().c_str(), __DATE__, __TIME__);
}
