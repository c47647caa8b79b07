// A stand-in for hidapi's hidraw back end, loaded by the HID transport in place of the real
// library: a test sets the devices it lists, and reads back what the transport did with them.

#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct hid_device_ {
    std::string path;
};

namespace {

struct Listed {
    unsigned short vendor;
    unsigned short product;
    std::string path;
    bool opens;
};

std::vector<Listed> listed;
std::string calls;
int readResult = 0;  // what the next read returns: 64 for a report, 0 for none, -1 for an unplug

void log(const std::string& line)
{
    calls += line + "\n";
}

}  // namespace

extern "C" {

// "VVVV:PPPP:path[:fails]" entries separated by spaces, in the order the library lists them.
void fake_hid_set_devices(const char* spec)
{
    listed.clear();
    calls.clear();
    std::string text = spec;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(start, end - start);
        char path[256] = {};
        unsigned vendor = 0, product = 0;
        if (std::sscanf(entry.c_str(), "%x:%x:%255[^:]", &vendor, &product, path) == 3)
            listed.push_back({static_cast<unsigned short>(vendor), static_cast<unsigned short>(product), path,
                              entry.find(":fails") == std::string::npos});
        start = end + 1;
    }
}

const char* fake_hid_calls()
{
    return calls.c_str();
}

void fake_hid_set_read_result(int result)
{
    readResult = result;
}

int hid_init()
{
    return 0;
}

int hid_exit()
{
    return 0;
}

// Every listed device, whatever is asked for: the transport must pick the recorder itself.
hid_device_info* hid_enumerate(unsigned short, unsigned short)
{
    hid_device_info* first = nullptr;
    hid_device_info** next = &first;
    for (const Listed& d : listed) {
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->vendor_id = d.vendor;
        info->product_id = d.product;
        info->path = strdup(d.path.c_str());
        *next = info;
        next = &info->next;
    }
    return first;
}

void hid_free_enumeration(hid_device_info* devices)
{
    while (devices) {
        hid_device_info* next = devices->next;
        std::free(devices->path);
        std::free(devices);
        devices = next;
    }
}

hid_device* hid_open_path(const char* path)
{
    log(std::string("open ") + path);
    for (const Listed& d : listed)
        if (d.path == path && d.opens)
            return new hid_device_{path};
    return nullptr;
}

void hid_close(hid_device* device)
{
    log("close " + device->path);
    delete device;
}

int hid_write(hid_device* device, const unsigned char* data, size_t length)
{
    char line[64];
    std::snprintf(line, sizeof line, " %zu bytes, id %u, then %02X", length, data[0], length > 1 ? data[1] : 0);
    log("write " + device->path + line);
    return static_cast<int>(length);
}

int hid_read_timeout(hid_device*, unsigned char* data, size_t length, int)
{
    for (std::size_t i = 0; i < length && readResult > 0; ++i)
        data[i] = static_cast<unsigned char>(0xA0 + i);
    return readResult;
}

const wchar_t* hid_error(hid_device*)
{
    return L"refused by the stand-in";
}

}  // extern "C"
