// The link side of Simulation: what a served robot sends its controller and takes from it, and
// how the controller's side queues commands and takes its samples. Both sides use the same
// device classes, so one place here says what of each kind crosses the link.
#include <cmath>
#include <cstdio>
#include <limits>

#include <tamrix/Accelerometer.hpp>
#include <tamrix/Brake.hpp>
#include <tamrix/Compass.hpp>
#include <tamrix/Connector.hpp>
#include <tamrix/DistanceSensor.hpp>
#include <tamrix/GPS.hpp>
#include <tamrix/Gyro.hpp>
#include <tamrix/InertialUnit.hpp>
#include <tamrix/Keyboard.hpp>
#include <tamrix/LED.hpp>
#include <tamrix/Lidar.hpp>
#include <tamrix/LightSensor.hpp>
#include <tamrix/Motor.hpp>
#include <tamrix/Mouse.hpp>
#include <tamrix/NodeType.hpp>
#include <tamrix/Pen.hpp>
#include <tamrix/PositionSensor.hpp>
#include <tamrix/Radar.hpp>
#include <tamrix/RangeFinder.hpp>
#include <tamrix/TouchSensor.hpp>

#include "input/TerminalKeys.hpp"
#include "link/LinkClient.hpp"
#include "link/Protocol.hpp"
#include "link/Wire.hpp"
#include "world/SignalGuard.hpp"
#include "world/Simulation.hpp"

namespace tamrix {
namespace detail {

namespace {

void writeFloats(WireWriter& out, const std::vector<float>& values) {
  out.u32(static_cast<std::uint32_t>(values.size()));
  out.raw(values.data(), values.size() * sizeof(float));
}

// The count must equal the vector's present size, as the reply fills the device's image in place.
// On a mismatch it throws before any float is copied.
void readFloats(WireReader& in, std::vector<float>& values) {
  const std::uint32_t n = in.u32();
  if (n != values.size()) throw LinkError("an image of another size than the device's");
  in.raw(values.data(), n, sizeof(float));
}

void write3(WireWriter& out, const double* v) {
  for (int i = 0; i < 3; ++i) out.f64(v[i]);
}

void read3(WireReader& in, double* v) {
  for (int i = 0; i < 3; ++i) v[i] = in.f64();
}

// A period or other whole number sent as a double: it must be one an int holds.
bool wholeInt(double v, int& out) {
  // The range test is written so that NaN fails it too, and it comes before the cast, which is
  // undefined for a double outside int.
  if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())) return false;
  out = static_cast<int>(v);
  // Comparing back rejects fractions: 2.5 is cut to 2, which is not 2.5, so the result is false,
  // though out has been written by then.
  return out == v;
}

}  // namespace

// Appends one 21-byte record to commands_: device index (4), command code (1), two doubles (16).
// Swapping the queue into a fresh writer and back appends without copying what is already queued.
// The layout must match what applyCommands reads.
void Simulation::queueCommand(const Device& device, Command what, double a, double b) {
  WireWriter out;
  out.bytes().swap(commands_);
  out.u32(device.index_);
  out.u8(static_cast<std::uint8_t>(what));
  out.f64(a);
  out.f64(b);
  out.bytes().swap(commands_);
  ++commandCount_;
}

// Queues a command for the robot as a whole, marked by kRobotWide where a device index would
// stand. Outside the Remote role it does nothing. The record has the same layout as
// queueCommand's.
void Simulation::robotCommand(Command what, double a, double b) {
  if (role_ != Role::Remote) return;
  WireWriter out;
  out.bytes().swap(commands_);
  out.u32(kRobotWide);
  out.u8(static_cast<std::uint8_t>(what));
  out.f64(a);
  out.f64(b);
  out.bytes().swap(commands_);
  ++commandCount_;
}

// Asks the world for count basic steps and takes over its reply. Whatever was queued since the
// last step goes along in the same request. Returns -1 when the run has ended, otherwise 0 or what
// the step hook returned.
int Simulation::remoteStep(long long count) {
  if (runOver()) {
    endRun();
    return -1;
  }
  // Keys typed at this controller's terminal go to the world with the step.
  if (terminal_)
    for (int code : terminal_->read()) robotCommand(Command::Key, code);
  // So do the event script's, due within the steps asked for: they reach the devices before
  // the samples that would have read them.
  const double until = timeMs() + static_cast<double>(count) * world_.basicTimeStep;
  // With the time at 64 ms, a basic step of 32 ms and count 2, until is 128: an event at 128 ms
  // goes now, one at 129 ms waits. nextEvent_ keeps its place between calls, so the events must
  // lie in order of time.
  for (; nextEvent_ < events_.size() && events_[nextEvent_].timeMs <= until; ++nextEvent_) {
    const InputEvent& e = events_[nextEvent_];
    switch (e.kind) {
      case InputEvent::Kind::Key:
        robotCommand(Command::Key, e.code);
        break;
      case InputEvent::Kind::Button:
        robotCommand(Command::MouseButton, e.button, e.down ? 1.0 : 0.0);
        break;
      case InputEvent::Kind::Move:
        robotCommand(Command::MouseMove, e.u, e.v);
        break;
    }
  }
  const std::uint8_t* reply = nullptr;
  std::size_t replySize = 0;
  // The request carries the count in 32 bits, so a larger one is capped at 4294967295 instead of
  // wrapping to a small number.
  const std::uint32_t steps =
      count > 0xffffffffLL ? 0xffffffffu : static_cast<std::uint32_t>(count);
  const bool answered = link_->step(steps, commandCount_, commands_, reply, replySize);
  commands_.clear();
  commandCount_ = 0;
  // Taken as ended until a reply says otherwise, so a missing answer ends the run just as a broken
  // one does.
  bool ended = true;
  bool held = false;
  if (answered) {
    try {
      WireReader in(reply + 1, replySize - 1);
      const std::uint8_t flags = in.u8();
      ended = flags & link::kEnded;
      held = flags & link::kHeld;
      runState_.paused = flags & link::kPaused;
      runState_.held = held;
      runState_.clockKeeper = flags & link::kClockKeeper;
      if (flags & link::kWasReset) ++runState_.resets;
      readReply(in);
    } catch (const LinkError& e) {
      // readReply stores values as it goes, so by now some may be from this reply and others from
      // the one before. Ending the run keeps the controller from going on with that mixture.
      std::fprintf(stderr, "tamrix: a broken reply from the world process (%s); the run ends\n",
                   e.what());
      ended = true;
    }
  }
  int result = ended ? -1 : 0;
  // The hook runs after a step that advanced time; a held reply took no step, so it is left out. A
  // hook returning -1 ends the run as the world's own end does.
  if (result == 0 && !held && stepHook()) result = stepHook()(static_cast<int>(timeMs()));
  if (result == -1) endRun();
  return result;
}

// Sends a run-control request to the world and mirrors the returned state into runState_. An
// answer without a link leaves runState_ as it was. In another role than Remote a default answer
// comes back.
LinkClient::ControlAnswer Simulation::control(std::uint8_t op, long long argument) {
  if (role_ != Role::Remote) return {};
  LinkClient::ControlAnswer answer = link_->control(op, argument);
  if (!answer.linked) return answer;
  runState_.paused = answer.state & link::kStatePaused;
  runState_.paced = answer.state & link::kStatePaced;
  runState_.clockKeeper = answer.state & link::kStateClockKeeper;
  // For a reset asked for here, the world takes back its kWasReset mark for this client, so the
  // next reply does not make resets grow a second time. Resets asked for by others are counted in
  // remoteStep.
  if (op == link::kReset && answer.ok) ++runState_.resets;
  return answer;
}

// Writes this robot's state after the message type that WorldServer::reply has already put in out.
// readReply must read the same fields in the same order, as nothing in the bytes names them.
void Simulation::writeReply(WireWriter& out, std::uint8_t flags) {
  out.u8(flags);
  out.i64(steps_);
  const Pose2D pose = robotPose();
  out.f64(pose.x);
  out.f64(pose.y);
  out.f64(pose.theta);
  const std::vector<Wheel>& wheels = drive_->wheels();
  out.u32(static_cast<std::uint32_t>(wheels.size()));
  for (Wheel w : wheels) {
    const WheelState& wheel = drive_->wheel(w);
    out.f64(wheel.angle);
    out.f64(wheel.omega);
    out.f64(wheel.torque);
  }
  out.f64(batterySample_);
  out.i32(contactCount_);
  out.f64(distanceTravelled_);

  // Only what was sampled since the last reply; the count goes in front once known.
  const std::size_t countAt = out.bytes().size();
  out.u32(0);
  std::uint32_t count = 0;
  for (size_t i = 0; i < devices_.size(); ++i) {
    Device* device = devices_[i].get();
    if (!device->sampled_) continue;
    // Clearing the mark as the sample is written sends it once; a device not sampled again is left
    // out of the next reply, and the controller keeps its older value.
    device->sampled_ = false;
    ++count;
    out.u32(static_cast<std::uint32_t>(i));
    switch (robot_->devices[i].nodeType) {
      case NODE_DISTANCE_SENSOR:
        out.f64(static_cast<DistanceSensor*>(device)->value_);
        break;
      case NODE_LIGHT_SENSOR:
        out.f64(static_cast<LightSensor*>(device)->value_);
        break;
      case NODE_POSITION_SENSOR:
        out.f64(static_cast<PositionSensor*>(device)->value_);
        break;
      case NODE_ACCELEROMETER:
        write3(out, static_cast<Accelerometer*>(device)->values_);
        break;
      case NODE_COMPASS:
        write3(out, static_cast<Compass*>(device)->values_);
        break;
      case NODE_GYRO:
        write3(out, static_cast<Gyro*>(device)->values_);
        break;
      case NODE_INERTIAL_UNIT:
        write3(out, static_cast<InertialUnit*>(device)->values_);
        break;
      case NODE_GPS: {
        auto* gps = static_cast<GPS*>(device);
        write3(out, gps->values_);
        out.f64(gps->speed_);
        break;
      }
      case NODE_TOUCH_SENSOR: {
        auto* touch = static_cast<TouchSensor*>(device);
        out.f64(touch->value_);
        write3(out, touch->values_);
        break;
      }
      case NODE_LIDAR:
        writeFloats(out, static_cast<Lidar*>(device)->image_);
        break;
      case NODE_RANGE_FINDER:
        writeFloats(out, static_cast<RangeFinder*>(device)->image_);
        break;
      case NODE_RADAR: {
        const auto& targets = static_cast<Radar*>(device)->targets_;
        out.u32(static_cast<std::uint32_t>(targets.size()));
        out.raw(targets.data(), targets.size() * sizeof(RadarTarget));
        break;
      }
      case NODE_MOUSE: {
        const Mouse::State& s = static_cast<Mouse*>(device)->sample_;
        // One bit a button: left is 1, middle 2, right 4, so left and right held together give 5.
        out.u8(static_cast<std::uint8_t>(s.left | s.middle << 1 | s.right << 2));
        for (double v : {s.u, s.v, s.x, s.y, s.z}) out.f64(v);
        break;
      }
      case NODE_KEYBOARD: {
        // The keys move to the controller, which reads them.
        auto& keys = static_cast<Keyboard*>(device)->readable_;
        out.u32(static_cast<std::uint32_t>(keys.size()));
        for (int key : keys) out.i32(key);
        keys.clear();
        break;
      }
      case NODE_ROTATIONAL_MOTOR:
        out.f64(static_cast<Motor*>(device)->torque_);
        break;
      case NODE_CONNECTOR:
        out.i32(static_cast<Connector*>(device)->presence_);
        break;
      default:
        break;
    }
  }
  // Fills in the placeholder. The place was kept as an offset because the vector may have moved
  // while growing, and memcpy is used as that offset need not be aligned.
  std::memcpy(out.bytes().data() + countAt, &count, sizeof count);
}

// Takes what writeReply wrote, from the step count on; remoteStep has read the flags before. A
// mismatch with the robot known here throws LinkError, which remoteStep turns into the end of the
// run.
void Simulation::readReply(WireReader& in) {
  steps_ = in.i64();
  remotePose_.x = in.f64();
  remotePose_.y = in.f64();
  remotePose_.theta = in.f64();
  const std::vector<Wheel>& wheels = drive_->wheels();
  if (in.u32() != wheels.size()) throw LinkError("another number of wheels than the robot's");
  for (Wheel w : wheels) {
    WheelState& wheel = drive_->wheel(w);
    wheel.angle = in.f64();
    wheel.omega = in.f64();
    wheel.torque = in.f64();
  }
  const double battery = in.f64();
  // A sample the controller has since disabled stays forgotten.
  if (batterySchedule_.period() != 0) batterySample_ = battery;
  contactCount_ = in.i32();
  distanceTravelled_ = in.f64();

  const std::uint32_t count = in.u32();
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t i = in.u32();
    if (i >= devices_.size()) throw LinkError("a sample of a device the robot lacks");
    Device* device = devices_[i].get();
    switch (robot_->devices[i].nodeType) {
      case NODE_DISTANCE_SENSOR:
        static_cast<DistanceSensor*>(device)->value_ = in.f64();
        break;
      case NODE_LIGHT_SENSOR:
        static_cast<LightSensor*>(device)->value_ = in.f64();
        break;
      case NODE_POSITION_SENSOR:
        static_cast<PositionSensor*>(device)->value_ = in.f64();
        break;
      case NODE_ACCELEROMETER:
        read3(in, static_cast<Accelerometer*>(device)->values_);
        break;
      case NODE_COMPASS:
        read3(in, static_cast<Compass*>(device)->values_);
        break;
      case NODE_GYRO:
        read3(in, static_cast<Gyro*>(device)->values_);
        break;
      case NODE_INERTIAL_UNIT:
        read3(in, static_cast<InertialUnit*>(device)->values_);
        break;
      case NODE_GPS: {
        auto* gps = static_cast<GPS*>(device);
        read3(in, gps->values_);
        gps->speed_ = in.f64();
        break;
      }
      case NODE_TOUCH_SENSOR: {
        auto* touch = static_cast<TouchSensor*>(device);
        touch->value_ = in.f64();
        read3(in, touch->values_);
        break;
      }
      case NODE_LIDAR:
        readFloats(in, static_cast<Lidar*>(device)->image_);
        break;
      case NODE_RANGE_FINDER:
        readFloats(in, static_cast<RangeFinder*>(device)->image_);
        break;
      case NODE_RADAR: {
        auto* radar = static_cast<Radar*>(device);
        const std::uint32_t n = in.u32();
        // Checked before the resize, so a false count cannot ask for a huge allocation.
        if (n > in.remaining() / sizeof(RadarTarget)) throw LinkError("the message ends early");
        radar->targets_.resize(n);
        in.raw(radar->targets_.data(), n, sizeof(RadarTarget));
        break;
      }
      case NODE_MOUSE: {
        Mouse::State& s = static_cast<Mouse*>(device)->sample_;
        const std::uint8_t buttons = in.u8();
        s.left = buttons & 1;
        s.middle = buttons & 2;
        s.right = buttons & 4;
        for (double* v : {&s.u, &s.v, &s.x, &s.y, &s.z}) *v = in.f64();
        break;
      }
      case NODE_KEYBOARD: {
        auto* keyboard = static_cast<Keyboard*>(device);
        const std::uint32_t n = in.u32();
        if (n > in.remaining() / sizeof(std::int32_t)) throw LinkError("the message ends early");
        for (std::uint32_t j = 0; j < n; ++j) keyboard->pending_.push_back(in.i32());
        // As a sample of its own would: the keys become readable, the oldest dropped past the bound.
        if (keyboard->getSamplingPeriod() != 0) keyboard->takeSample(timeMs());
        else keyboard->pending_.clear();
        break;
      }
      case NODE_ROTATIONAL_MOTOR: {
        auto* motor = static_cast<Motor*>(device);
        motor->torque_ = in.f64();
        // hasTorque_ follows the controller's own schedule, so a torque sent before the feedback
        // was switched off does not count as a reading. The continue passes over the
        // SamplingDevice cast after the switch, which is for the sensors.
        motor->hasTorque_ = motor->torqueSchedule_.period() != 0;
        continue;
      }
      case NODE_CONNECTOR: {
        auto* connector = static_cast<Connector*>(device);
        const int presence = in.i32();
        // As with the battery, a value arriving after the presence was disabled is read, to keep
        // the place in the message, but not stored.
        if (connector->schedule_.period() != 0) connector->presence_ = presence;
        continue;
      }
      default:
        throw LinkError("a sample of a device that takes none");
    }
    // What the controller disabled since stays without a sample.
    auto* sensor = static_cast<SamplingDevice*>(device);
    if (sensor->getSamplingPeriod() != 0) sensor->hasSample_ = true;
  }
  if (!in.atEnd()) throw LinkError("bytes after the last sample");
}

// Runs on the world's side, called from WorldServer::takeStep with what follows the step count.
// Commands take effect one by one in the order given, so those before a malformed one have already
// been applied when it returns false; the caller then drops the client.
bool Simulation::applyCommands(WireReader& in) {
  const std::uint32_t count = in.u32();
  // The index takes 4 bytes, the code 1 and the two doubles 16. With 50 bytes left, 50 / 21 = 2,
  // so a count of 3 is refused before any command is applied.
  if (count > in.remaining() / 21) return false;  // 21 bytes per command
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t index = in.u32();
    const std::uint8_t code = in.u8();
    const double a = in.f64(), b = in.f64();
    if (code < 1 || code > static_cast<std::uint8_t>(Command::LastCommand)) return false;
    const Command what = static_cast<Command>(code);
    int n = 0;
    if (index == kRobotWide) {
      switch (what) {
        case Command::BatteryEnable:
          if (!wholeInt(a, n)) return false;
          batterySensorEnable(n);
          break;
        case Command::Key:
          if (!wholeInt(a, n)) return false;
          for (Keyboard* keyboard : keyboards_) keyboard->press(n);
          break;
        case Command::MouseButton:
          if (!wholeInt(a, n)) return false;
          for (Mouse* mouse : mice_) mouse->setButton(n, b != 0.0);
          break;
        case Command::MouseMove:
          for (Mouse* mouse : mice_) mouse->movePointer(a, b);
          break;
        default:
          return false;
      }
      continue;
    }
    if (index >= devices_.size()) return false;
    Device* device = devices_[index].get();
    // The commands come from another process, so the kind is compared before each static_cast
    // below; a cast to the wrong class would be undefined behaviour.
    const int kind = robot_->devices[index].nodeType;
    auto is = [kind](int k) { return kind == k; };
    switch (what) {
      case Command::Enable: {
        // Enable fits many device classes, so the cast itself is the test: dynamic_cast gives null
        // for a device that does not sample.
        auto* sensor = dynamic_cast<SamplingDevice*>(device);
        if (!sensor || !wholeInt(a, n)) return false;
        sensor->enable(n);
        break;
      }
      case Command::MotorPosition:
        if (!is(NODE_ROTATIONAL_MOTOR)) return false;
        static_cast<Motor*>(device)->setPosition(a);
        break;
      case Command::MotorVelocity:
        if (!is(NODE_ROTATIONAL_MOTOR)) return false;
        static_cast<Motor*>(device)->setVelocity(a);
        break;
      case Command::TorqueFeedback:
        if (!is(NODE_ROTATIONAL_MOTOR) || !wholeInt(a, n)) return false;
        static_cast<Motor*>(device)->enableTorqueFeedback(n);
        break;
      case Command::ForceFeedback:
        if (!is(NODE_ROTATIONAL_MOTOR) || !wholeInt(a, n)) return false;
        static_cast<Motor*>(device)->enableForceFeedback(n);
        break;
      case Command::Led:
        if (!is(NODE_LED) || !wholeInt(a, n)) return false;
        static_cast<LED*>(device)->set(n);
        break;
      case Command::PenWrite:
        if (!is(NODE_PEN)) return false;
        static_cast<Pen*>(device)->write(a != 0.0);
        break;
      case Command::PenInk:
        if (!is(NODE_PEN) || !wholeInt(a, n)) return false;
        static_cast<Pen*>(device)->setInkColor(n, b);
        break;
      case Command::BrakeDamping:
        if (!is(NODE_BRAKE)) return false;
        static_cast<Brake*>(device)->setDampingConstant(a);
        break;
      case Command::Lock:
        if (!is(NODE_CONNECTOR)) return false;
        static_cast<Connector*>(device)->lock();
        break;
      case Command::Unlock:
        if (!is(NODE_CONNECTOR)) return false;
        static_cast<Connector*>(device)->unlock();
        break;
      case Command::Presence:
        if (!is(NODE_CONNECTOR) || !wholeInt(a, n)) return false;
        static_cast<Connector*>(device)->enablePresence(n);
        break;
      case Command::Mouse3d:
        if (!is(NODE_MOUSE)) return false;
        if (a != 0.0)
          static_cast<Mouse*>(device)->enable3dPosition();
        else
          static_cast<Mouse*>(device)->disable3dPosition();
        break;
      default:
        return false;
    }
  }
  return in.atEnd();
}

// Called by WorldServer::drop when a controller leaves. The infinite position target leaves no
// finite position to drive towards, and the velocity of 0 then asks the wheels to stand. Motors
// outside the drive are not touched and keep their last command.
void Simulation::stopMotors() {
  for (Wheel w : drive_->wheels()) {
    Motor* motor = drive_->wheel(w).motor;
    motor->setPosition(std::numeric_limits<double>::infinity());
    motor->setVelocity(0.0);
  }
}

}  // namespace detail
}  // namespace tamrix
