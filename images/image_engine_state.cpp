/*
 * Both methods lock one mutex, so one thread may record uploads while another asks; paths match by
 * exact text.
 */
#include "images/image_engine_state.h"

namespace zendra {

void ImageEngineState::markUploaded(const std::string& path)
{
    const std::lock_guard lock(m_mutex);
    m_uploaded.insert(path);
}

bool ImageEngineState::wasUploaded(const std::string& path) const
{
    const std::lock_guard lock(m_mutex);
    return m_uploaded.contains(path);
}

} // namespace zendra
