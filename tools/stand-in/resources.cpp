/*
 * Finds the resource served at a host and path, and turns a resource into an answer.
 */
#include "service.h"

namespace kelvara::standin {

const Resource* Service::findResource(const std::string& hostName, const std::string& path) const
{
    auto [first, last] = m_resources.equal_range(path);
    for (auto it = first; it != last; ++it) {
        const Resource* resource = it->second;
        // A resource with no host name answers at every host except image.localhost, and a named
        // one only at that exact host; the first match in the path's range wins.
        if (resource->hostName.empty() ? hostName != "image.localhost"
                                       : resource->hostName == hostName) {
            return resource;
        }
    }
    return nullptr;
}

Answer Service::resourceBody(const Resource& resource)
{
    // Only a 200 resource runs make(); any other status gets a fixed text body.
    if (resource.status != 200) {
        return {resource.status, "stand-in: resource status", "text/plain"};
    }
    return {200, resource.body.make(), "application/octet-stream"};
}

} // namespace kelvara::standin
