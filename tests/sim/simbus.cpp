// The umockdev side: device nodes, usbfs ioctls and plugging.
#include "simcontroller.h"
#include "simdescriptors.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <linux/usbdevice_fs.h>
#include <map>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qsim {

namespace {

constexpr size_t SETUP_SIZE = 8;
constexpr uint32_t CAPABILITIES = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                  USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr int FIRST_DEVNUM = 2; // 1 is the root hub
// A file that refuses opening for writing even to root (sysctls check their own mode).
constexpr const char *NODE_REFUSING_ACCESS = "/proc/sys/kernel/osrelease";
constexpr const char *USB_SPEED_FULL = "12";
// How long a reap waits while the client's request is held: its timeout is
// noticed that much late at most.
constexpr int HELD_REAP_PAUSE_MS = 2;

// Holds one reference to a GObject.
template <typename T> struct Ref
{
    T *p;
    explicit Ref(T *object = nullptr) : p(object) {}
    Ref(Ref &&o) noexcept : p(o.p) { o.p = nullptr; }
    Ref &operator=(Ref &&o) noexcept
    {
        std::swap(p, o.p);
        return *this;
    }
    ~Ref()
    {
        if (p)
            g_object_unref(p);
    }
};
using DataRef = Ref<UMockdevIoctlData>;

// Null when the client has gone (its memory can no longer be read) or the
// pointer in the argument is null.
DataRef resolve(UMockdevIoctlData *arg, size_t offset, size_t length)
{
    return DataRef(umockdev_ioctl_data_resolve(arg, offset, length, nullptr));
}

// An URB belongs to the open file that submitted it: a client killed before
// reaping leaves its URBs behind, which the next program must not reap.
struct PendingUrb
{
    Ref<UMockdevIoctlClient> owner;
    DataRef urb;
    DataRef buffer;
};

} // namespace

// One device node: a device as long as it stays plugged in under one device number.
struct UsbNode
{
    SimController *controller = nullptr; // null: a device that answers nothing
    int devnum = 0;
    std::string devnode;
    std::string syspath;
    UMockdevIoctlBase *handler = nullptr;
    bool attached = true;
    std::mutex mutex;
    bool present = true;
    std::deque<PendingUrb> done;
    std::vector<PendingUrb> held;

    static gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
    {
        static_cast<UsbNode *>(self)->ioctl(client);
        return TRUE;
    }

    bool isPresent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return present;
    }

    void ioctl(UMockdevIoctlClient *client)
    {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            DataRef caps = resolve(arg, 0, sizeof(uint32_t));
            if (!caps.p)
                return complete(client, EFAULT);
            const uint32_t value = CAPABILITIES;
            memcpy(caps.p->data, &value, sizeof value);
            return complete(client, 0);
        }
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_CLAIMINTERFACE:
            return complete(client, controller && controller->refuseClaim() ? EBUSY : 0);
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESET:
            return complete(client, 0);
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            return complete(client, ENODATA); // no kernel driver is bound
        case USBDEVFS_SUBMITURB:
            return submit(client, arg);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            return reap(client, arg);
        case USBDEVFS_DISCARDURB:
            return discard(client, arg);
        default:
            fprintf(stderr, "quorvex_sim: unhandled ioctl 0x%lx on %s\n", request, devnode.c_str());
            return complete(client, ENOTTY);
        }
    }

    static void complete(UMockdevIoctlClient *client, int error)
    {
        umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
    }

    void submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
    {
        if (!isPresent())
            return complete(client, ENODEV);
        PendingUrb p{Ref<UMockdevIoctlClient>(UMOCKDEV_IOCTL_CLIENT(g_object_ref(client))),
                     resolve(arg, 0, sizeof(usbdevfs_urb)), DataRef()};
        if (!p.urb.p)
            return complete(client, EFAULT);
        auto *urb = reinterpret_cast<usbdevfs_urb *>(p.urb.p->data);
        if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < int(SETUP_SIZE))
            return complete(client, EINVAL);
        p.buffer = resolve(p.urb.p, offsetof(usbdevfs_urb, buffer), urb->buffer_length);
        if (!p.buffer.p)
            return complete(client, EFAULT);
        const uint8_t *setup = p.buffer.p->data;
        const size_t wLength = setup[6] | setup[7] << 8;
        const bool in = setup[0] & REQUEST_DIR_IN;
        std::vector<uint8_t> out;
        if (!in)
            out.assign(setup + SETUP_SIZE,
                       setup + SETUP_SIZE +
                           std::min(wLength, size_t(urb->buffer_length) - SETUP_SIZE));
        SimController::Answer a =
            controller ? controller->control(setup, out) : SimController::Answer{-EPIPE, {}, false};
        std::lock_guard<std::mutex> lock(mutex);
        if (a.hold) {
            held.push_back(std::move(p));
            return complete(client, 0);
        }
        urb->status = a.status < 0 ? a.status : 0;
        urb->actual_length = a.status < 0 ? 0 : a.status;
        if (in && !a.data.empty())
            memcpy(p.buffer.p->data + SETUP_SIZE, a.data.data(),
                   std::min(a.data.size(), size_t(urb->buffer_length) - SETUP_SIZE));
        done.push_back(std::move(p));
        complete(client, 0);
    }

    void reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
    {
        std::unique_lock<std::mutex> lock(mutex);
        auto own = std::find_if(done.begin(), done.end(),
                                [client](const PendingUrb &u) { return u.owner.p == client; });
        if (own == done.end()) {
            // A real usbfs node polls ready only once an URB completed;
            // umockdev's always does, and libusb would spin on a held request.
            if (std::any_of(held.begin(), held.end(),
                            [client](const PendingUrb &u) { return u.owner.p == client; })) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(HELD_REAP_PAUSE_MS));
                lock.lock();
            }
            return complete(client, present ? EAGAIN : ENODEV);
        }
        DataRef slot = resolve(arg, 0, sizeof(void *));
        if (!slot.p)
            return complete(client, EFAULT);
        umockdev_ioctl_data_set_ptr(slot.p, 0, own->urb.p);
        done.erase(own);
        complete(client, 0);
    }

    void discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
    {
        unsigned long address;
        memcpy(&address, arg->data, sizeof address);
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (it->owner.p != client || it->urb.p->client_addr != address)
                continue;
            auto *urb = reinterpret_cast<usbdevfs_urb *>(it->urb.p->data);
            urb->status = -ENOENT;
            urb->actual_length = 0;
            done.push_back(std::move(*it));
            held.erase(it);
            return complete(client, 0);
        }
        complete(client, EINVAL);
    }
};

struct SimBus::Impl
{
    UMockdevTestbed *testbed = nullptr;
    std::string root;
    int nextDevnum = FIRST_DEVNUM;
    int nextPort = 1;
    std::vector<std::unique_ptr<SimController>> controllers;
    std::vector<int> ports; // by controller
    std::vector<std::unique_ptr<UsbNode>> nodes;
    // umockdev answers all nodes of a testbed on one thread, so controllers
    // would wait on each other as real ones never do: each controller's nodes
    // are served by a testbed of its own, their sockets linked into the bus's.
    std::map<const SimController *, UMockdevTestbed *> servers;

    using Clock = std::chrono::steady_clock;
    std::thread thread;
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::multimap<Clock::time_point, std::function<void()>> queue; // by due time
    bool stopping = false;

    void run()
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        while (!stopping) {
            if (queue.empty()) {
                queueChanged.wait(lock);
                continue;
            }
            auto first = queue.begin();
            if (Clock::now() < first->first) {
                queueChanged.wait_until(lock, first->first);
                continue;
            }
            std::function<void()> job = std::move(first->second);
            queue.erase(first);
            lock.unlock();
            job();
            lock.lock();
        }
    }

    void post(std::function<void()> job, int delayMs = 0)
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(job));
        queueChanged.notify_all();
    }

    // Runs `job` on the bus thread and waits for it.
    void call(const std::function<void()> &job)
    {
        std::mutex m;
        std::condition_variable cv;
        bool finished = false;
        post([&] {
            job();
            std::lock_guard<std::mutex> lock(m);
            finished = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return finished; });
    }

    UsbNode *addNode(SimController *controller, int port, uint16_t vid, uint16_t pid,
                     OpenFailure failure)
    {
        auto node = std::make_unique<UsbNode>();
        const int devnum = nextDevnum++;
        char devnode[64], devpath[64];
        snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", devnum);
        snprintf(devpath, sizeof devpath, "/devices/usb1/1-%d", port);
        node->controller = controller;
        node->devnum = devnum;
        node->devnode = devnode;
        node->syspath = std::string("/sys") + devpath;
        node->handler = umockdev_ioctl_base_new();
        g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(UsbNode::onIoctl), node.get());
        GError *error = nullptr;
        if (!umockdev_testbed_attach_ioctl(serverOf(controller), devnode, node->handler, &error))
            fail("attach ioctl", error);
        linkSocket(controller, devnode);
        std::vector<uint8_t> descriptors = deviceDescriptor(vid, pid, controller != nullptr);
        const std::vector<uint8_t> config =
            controller ? dfuConfigDescriptor(controller->functional()) : plainConfigDescriptor();
        descriptors.insert(descriptors.end(), config.begin(), config.end());
        // Text attributes end with a newline in sysfs, written "\n" in a umockdev record.
        char head[512];
        snprintf(head, sizeof head,
                 "P: %s\nN: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\n"
                 "E: DEVNUM=%03d\nE: DEVNAME=%s\nE: PRODUCT=%x/%x/2200\n"
                 "A: busnum=1\\n\nA: devnum=%d\\n\nA: speed=%s\\n\nA: bConfigurationValue=1\\n\n"
                 "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n",
                 devpath, devnode + 5, devnum, devnode, vid, pid, devnum, USB_SPEED_FULL, vid, pid);
        std::string record = head;
        // A serial number may hold a line break, which would end the record's line.
        std::string serial = controller ? controller->serial() : "";
        for (size_t at = 0; (at = serial.find('\n', at)) != std::string::npos; at += 2)
            serial.replace(at, 1, "\\n");
        if (controller)
            record += std::string("A: product=") + PRODUCT_STRING +
                      "\\n\nA: manufacturer=" + MANUFACTURER_STRING + "\\n\nA: serial=" + serial +
                      "\\n\n";
        record += "H: descriptors=" + hexBytes(descriptors) + "\n";
        if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error))
            fail("add device", error);
        breakNode(root + devnode, failure);
        // A program already running learns of it as of a real plug: libusb's
        // hot-plug monitor keeps the device list that it returns.
        umockdev_testbed_uevent(testbed, node->syspath.c_str(), "add");
        nodes.push_back(std::move(node));
        return nodes.back().get();
    }

    UMockdevTestbed *serverOf(const SimController *controller)
    {
        auto it = servers.find(controller);
        return it == servers.end() ? testbed : it->second;
    }

    // Gives controller a testbed of its own; a new testbed names itself in
    // UMOCKDEV_DIR, which must keep naming the bus's.
    void addServer(const SimController *controller)
    {
        servers[controller] = umockdev_testbed_new();
        setenv("UMOCKDEV_DIR", root.c_str(), 1);
    }

    void linkSocket(const SimController *controller, const char *devnode)
    {
        UMockdevTestbed *server = serverOf(controller);
        if (server == testbed)
            return;
        gchar *serverRoot = umockdev_testbed_get_root_dir(server);
        const std::string from = std::string(serverRoot) + "/ioctl" + devnode;
        const std::string to = root + "/ioctl" + devnode;
        g_free(serverRoot);
        g_mkdir_with_parents(to.substr(0, to.rfind('/')).c_str(), 0755);
        if (link(from.c_str(), to.c_str()) != 0) {
            fprintf(stderr, "quorvex_sim: link %s: %s\n", to.c_str(), strerror(errno));
            abort();
        }
    }

    static void breakNode(const std::string &path, OpenFailure failure)
    {
        if (failure == OpenFailure::None)
            return;
        unlink(path.c_str());
        // A node left whole would open: the fault would never fire.
        const int made = failure == OpenFailure::Access
                             ? symlink(NODE_REFUSING_ACCESS, path.c_str())
                             : mkdir(path.c_str(), 0755);
        if (made != 0) {
            fprintf(stderr, "quorvex_sim: breaking %s: %s\n", path.c_str(), strerror(errno));
            abort();
        }
    }

    void removeNode(UsbNode *node)
    {
        {
            std::lock_guard<std::mutex> lock(node->mutex);
            node->present = false;
        }
        umockdev_testbed_uevent(testbed, node->syspath.c_str(), "remove");
        umockdev_testbed_remove_device(testbed, node->syspath.c_str());
        detach(node);
    }

    // The node goes with its device: every node left attached would slow
    // each later answer, umockdev's thread polling it too. Its handler lives
    // on with the bus, for an answer under way on that thread.
    void detach(UsbNode *node)
    {
        if (!node->attached)
            return;
        umockdev_testbed_detach_ioctl(serverOf(node->controller), node->devnode.c_str(), nullptr);
        node->attached = false;
    }

    static void fail(const char *what, GError *error)
    {
        fprintf(stderr, "quorvex_sim: %s: %s\n", what, error ? error->message : "failed");
        abort();
    }
};

namespace {

// A message to a listener's socket in the test bed: umockdev names them
// event<N>. It connects to each and sends without an address, so the address
// is the connected peer's (still known before the send that finds it gone).
bool toUeventListener(int fd, const msghdr &message)
{
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    const sockaddr_un *to = &peer;
    if (message.msg_namelen > 0) {
        to = static_cast<const sockaddr_un *>(message.msg_name);
        length = message.msg_namelen;
    } else if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0) {
        return false;
    }
    if (!to || length <= offsetof(sockaddr_un, sun_path) || to->sun_family != AF_UNIX)
        return false;
    const char *name = strrchr(to->sun_path, '/');
    return name && strncmp(name, "/event", strlen("/event")) == 0;
}

} // namespace

SimBus::SimBus() : impl(new Impl)
{
    impl->testbed = umockdev_testbed_new();
    gchar *root = umockdev_testbed_get_root_dir(impl->testbed);
    impl->root = root;
    g_free(root);
    impl->thread = std::thread([this] { impl->run(); });
}

SimBus::~SimBus()
{
    {
        std::lock_guard<std::mutex> lock(impl->queueMutex);
        impl->stopping = true;
        impl->queueChanged.notify_all();
    }
    impl->thread.join();
    for (auto &node : impl->nodes)
        impl->detach(node.get());
    for (auto &server : impl->servers)
        g_object_unref(server.second);
    g_object_unref(impl->testbed);
    for (auto &node : impl->nodes)
        g_object_unref(node->handler);
}

std::string SimBus::rootDir() const
{
    return impl->root;
}

SimController &SimBus::addController(const ControllerConfig &config)
{
    SimController *c = new SimController(*this, config);
    impl->call([&] {
        impl->controllers.emplace_back(c);
        impl->ports.push_back(impl->nextPort++);
        impl->addServer(c);
    });
    if (config.plugged)
        c->plug();
    return *c;
}

void SimBus::addOtherDevice(uint16_t vid, uint16_t pid)
{
    impl->call([&] { impl->addNode(nullptr, impl->nextPort++, vid, pid, OpenFailure::None); });
}

void SimController::plugNow()
{
    SimBus::Impl &b = *bus->impl;
    if (node)
        return;
    resetOnPlug();
    size_t i = 0;
    while (b.controllers[i].get() != this)
        ++i;
    node = b.addNode(this, b.ports[i], QUORVEX_VID, QUORVEX_PID, openFailure());
}

void SimController::plug()
{
    bus->impl->call([this] { plugNow(); });
}

void SimController::dropOff()
{
    if (!node)
        return;
    bus->impl->removeNode(node);
    node = nullptr;
    noteUnplug();
}

void SimController::unplug()
{
    bus->impl->call([this] { dropOff(); });
}

void SimController::scheduleUnplug()
{
    if (!bus)
        return dropOffHandler();
    bus->impl->post([this] { dropOff(); });
}

void SimController::plugAfter(int ms)
{
    bus->impl->post([this] { plugNow(); }, ms);
}

void SimController::unplugAfter(int ms)
{
    bus->impl->post([this] { dropOff(); }, ms);
}

bool SimController::plugged() const
{
    bool result = false;
    bus->impl->call([&] { result = node != nullptr; });
    return result;
}

int SimController::deviceAddress() const
{
    int address = 0;
    bus->impl->call([&] { address = node ? node->devnum : 0; });
    return address;
}

} // namespace qsim

// umockdev 0.17 sends each uevent to the socket of every listener in the test
// bed and ends the whole process when one closes between its connect and its
// send: a program that exits as its controller leaves update mode. The
// kernel drops a uevent for a listener that is gone; so does this, for those
// sockets alone. It stands in for the C library's sendmsg in a process that
// holds a bus.
namespace {
constexpr int FULL_QUEUE_RETRIES = 2000;
constexpr std::chrono::milliseconds FULL_QUEUE_PAUSE{1};
} // namespace

extern "C" ssize_t sendmsg(int fd, const struct msghdr *message, int flags)
{
    using Send = ssize_t (*)(int, const struct msghdr *, int);
    static const auto send = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "sendmsg"));
    const bool toListener = qsim::toUeventListener(fd, *message);
    ssize_t sent = send(fd, message, flags);
    // A listener's queue holds ten datagrams, where the kernel's netlink
    // buffer holds far more: a burst of plugs fills it before a loaded
    // listener reads, and umockdev ends the process at EAGAIN. Wait for room.
    for (int retry = 0; sent < 0 && errno == EAGAIN && toListener && retry < FULL_QUEUE_RETRIES;
         ++retry) {
        std::this_thread::sleep_for(FULL_QUEUE_PAUSE);
        sent = send(fd, message, flags);
    }
    if (sent >= 0 || errno != ECONNREFUSED || !toListener)
        return sent;
    size_t length = 0;
    for (size_t i = 0; i < message->msg_iovlen; ++i)
        length += message->msg_iov[i].iov_len;
    return ssize_t(length);
}
