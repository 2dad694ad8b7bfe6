// MySQL and MariaDB option files, as a standard user can leave them under a
// server folder: whatever the bytes, reading ends (a line over 1 MiB with an
// error) and a record names absolute folders.
#include <sstream>
#include <string>

#include "core/winpath.h"
#include "modules/readers.h"
#include "targets/targets.h"

namespace fuzz {

bool MyIni(Input in) {
    std::stringbuf buf(std::string(reinterpret_cast<const char*>(in.data()), in.size()),
                       std::ios::in);
    auto parsed = modules::ParseMyIniFrom("C:\\xampp\\mysql\\bin\\my.ini", buf);
    if (!Check(parsed.Ini.has_value(), "an opened option file gives a record")) return false;
    const auto& ini = *parsed.Ini;
    bool ok = Check(core::IsAbsPath(ini.Basedir), "the base folder is absolute");
    ok &= Check(core::IsAbsPath(ini.Datadir), "the data folder is absolute");
    ok &= Check(!ini.Default || ini.Datadir == core::JoinPath(ini.Basedir, "data"),
                "the default data folder lies in the base folder");
    (void)modules::ToJson(ini);
    return ok;
}

}  // namespace fuzz
