#pragma once
// The simulated controller's bus and the local update server on port 80 of
// the update host, for the tests of a whole run; they link the simulator and
// the server (quorvex_sim_preload, quorvex_testserver).

#include "randombytes.h"
#include "simcontroller.h"
#include "updateserver.h"

#include <future>
#include <memory>

constexpr uint32_t VERSION_1_2_3 = 0x00010203;
// Crosses the second erase point and ends with a short block.
constexpr int IMAGE_SIZE = 20000;

inline const testserver::Bytes &sampleImage()
{
    static const testserver::Bytes image = randomBytes(IMAGE_SIZE, 1);
    return image;
}

inline std::vector<uint8_t> flashImageArea(const qsim::SimController &controller, size_t length)
{
    return controller.readFlash(qsim::IMAGE_BASE, uint32_t(length));
}

class UpdateBed
{
public:
    std::unique_ptr<qsim::SimBus> bus = std::make_unique<qsim::SimBus>();
    // Null while no one listens: a connection is refused.
    std::unique_ptr<testserver::UpdateServer> server;

    bool listen()
    {
        server = std::make_unique<testserver::UpdateServer>();
        return server->listen("127.0.0.1", testserver::DEFAULT_PORT);
    }

    // Answers the next request on a thread of its own.
    std::future<testserver::Request> serve(const testserver::Bytes &answer,
                                           const testserver::Delivery &delivery = {})
    {
        return std::async(std::launch::async,
                          [this, answer, delivery] { return server->serveOne(answer, delivery); });
    }
};
