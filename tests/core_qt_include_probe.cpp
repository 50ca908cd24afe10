// Built only by the test core.QtHeaderDoesNotBuild, which expects this to fail.
#include <QString>

QString probe()
{
    return {};
}
