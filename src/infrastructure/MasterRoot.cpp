#include "infrastructure/MasterRoot.h"

#include "framework/object/NotificationCenter.h"
#include "framework/object/PushConnectionsManager.h"
#include "framework/object/Settings.h"
#include "infrastructure/Services.h"
#include "network/HttpServer.h"
#include "network/RemoteObjectsManager.h"
#include "network/shm/SharedMemoryServer.h"
#include "system/core/Log.h"
#include "system/core/Posix.h"
#include "system/io/Stream.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {
constexpr const char* ROOT_PATH = "/resources/root";
constexpr const char* INFO_FILE = "root.info";
}  // namespace

MasterRoot::MasterRoot() : id(Guid::getNew()) {
  Settings* s = settings().get();
  MasterNodeHttpPort = s ? s->masterNodeHttpPort : 17510;
  setName(Name("root"));
  // From here on remote commands can run.
  if (deferredDelegates.startAutoProcessing() == STATUS_FAILURE)
    Log::report(STATUS_FAILURE, "deferredDelegates.startAutoProcessing()", "MasterRoot::MasterRoot()", __FILE__,
                __LINE__);
  // Session records arrive as text and must decode.
  (void)NodeSession::getClassDescriptor();
  RemoteObjectsManager::registerSearch();
}

MasterRoot::~MasterRoot() {
  joinShutdownThread();
  releaseLeftovers();
}

// ---------------------------------------------------------------- Root

Event& MasterRoot::getClosedEvent() { return closedEvent; }

Service* MasterRoot::getServiceInstance(const String& name) {
  Services* s = services.edit();
  return s ? s->getService(name) : nullptr;
}

DeferredDelegates& MasterRoot::getDelegates() { return deferredDelegates; }
const DeferredDelegates& MasterRoot::getDelegates() const { return deferredDelegates; }
const Services* MasterRoot::getServices() const { return services.get(); }
Services* MasterRoot::getServices() { return services.edit(); }
const SignalBlocks& MasterRoot::getSignalBlocks() const { return signalBlocks; }
SignalBlocks& MasterRoot::getSignalBlocks() { return signalBlocks; }
void MasterRoot::SetRodiZOWebServerPort(int port) { rodiZOWebServerPort = port; }

const PushConnectionsManager* MasterRoot::getPushConnectionsManager() const { return pushConnectionsManager.get(); }
PushConnectionsManager* MasterRoot::getPushConnectionsManager() { return pushConnectionsManager.edit(); }

Vexa::SharedPtr<HttpServer> MasterRoot::getHttpServer() const { return httpServer; }

NotificationCenter* MasterRoot::makeNotificationCenter() {
  // The constructor destroys the process center before it; out of the tree first, so that
  // it does not go as a registered object.
  if (NotificationCenter* previous = notificationCenter.edit()) {
    removeObject(previous);
    previous->unregisterFromRoot();
  }
  NotificationCenter* center = new NotificationCenter();
  center->parent = this;
  center->setName(Name("NotificationCenter"));
  notificationCenter = center;
  return center;
}

NotificationCenter* MasterRoot::getNotificationCenter() {
  NotificationCenter* center = notificationCenter.edit();
  return center ? center : makeNotificationCenter();
}

bool MasterRoot::isSimulationRunning() const { return simulationIsRunning; }

void MasterRoot::saveInfosToFile() {
  Path file;
  Linux::getProcessFolder(file);
  if (file.isEmpty())
    file = Path(INFO_FILE);
  else
    file.append(INFO_FILE);
  File out;
  if (out.open(file, File::Mode::OVERWRITE) == STATUS_FAILURE) return;
  List<String> lines;
  for (const IPPort& owner : getName().getListOwners()) lines.pushBackItem(owner.toString());
  out.writeLines(lines);
  out.close();
}

// ---------------------------------------------------------------- start-up

Status MasterRoot::initialize(Integer port) {
  List<String> addresses = NetworkInterfaceManager::edit().getPublicIpList();
  if (port == 0) port = getHttpPort();
  setName(Name(addresses, port, ROOT_PATH));
  addObject(this);
  makeNotificationCenter();
  setupNodeSessions();
  executablePath = Path();
  Linux::getProcessFilename(executablePath);
  if (initializeWebServer(port) == STATUS_FAILURE) {
    Log::logFormat(Log::ERROR, "MasterRoot - impossible to initialize the web server on port %0", port);
    return STATUS_FAILURE;
  }
  pushConnectionsManager = PushConnectionsManager::create(this);
  if (initializeSharedMemoryServer() == STATUS_FAILURE) return STATUS_FAILURE;
  // A process without its services still serves its tree.
  (void)initializeServices();
  Log::info("Root initialized: %0", getName().getFullName());
  if (getServiceInstance("Web/Server")) NetworkInterfaceManager::edit().SetHttpServerServiceInitialized();
  state = 1;
  return STATUS_SUCCESS;
}

Status MasterRoot::initialize() { return initialize(0); }

Integer MasterRoot::getHttpPort() const { return MasterNodeHttpPort; }

Status MasterRoot::initializeWebServer(Integer port) {
  if (httpServer) return STATUS_SUCCESS;
  if (port == 0) port = getHttpPort();
  httpServer = new HttpServer(HttpServer::MINIMUM_PROTOCOL_VERSION, HttpServer::MAXIMUM_PROTOCOL_VERSION);
  if (httpServer->isInitialized()) return STATUS_SUCCESS;
  if (httpServer->initialize(port) == STATUS_FAILURE) {
    httpServer = Vexa::SharedPtr<HttpServer>();
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

Status MasterRoot::initializeSharedMemoryServer() {
  if (!sharedMemoryServer) {
    sharedMemoryServer = new SharedMemoryServer();
    sharedMemoryServer->initialize(this, &deferredDelegates,
                                   Link<PushConnectionsManager>(pushConnectionsManager.edit()));
  }
  return STATUS_SUCCESS;
}

Status MasterRoot::initializeServices() {
  Services* made = new Services();
  made->transient = true;
  made->parent = this;
  made->setName(Name("services"));
  services = made;
  return made->initialize(false);
}

Status MasterRoot::uninitializeServices() {
  if (Services* s = services.edit()) return s->uninitialize();
  return Log::report(STATUS_FAILURE, "services", "Status MasterRoot::uninitializeServices()", __FILE__, __LINE__);
}

// ---------------------------------------------------------------- shutdown

void MasterRoot::shutdown() {
  joinShutdownThread();
  runShutdown();
}

void MasterRoot::runShutdown() {
  Log::debug("\n\nMasterRoot shutdown!");
  if (NotificationCenter* center = notificationCenter.edit()) {
    center->getDelegates().getProcessor().stop();
    center->getDelegates().getProcessor().join();
  }
  releaseServers();
  nodeSessions.uninitialize();
  // From here on no remote command runs.
  getDelegates().stopAutoProcessing();
  state = 0;
  closedEvent.setSignal();
  (void)uninitializeServices();
  NetworkInterfaceManager::edit().cleanup();
  Log::debug("Objects destruction");
  deleteAllObjects();
  Log::debug("Objects are deleted\nNothing should happen after this action");
}

void MasterRoot::joinShutdownThread() {
  std::thread pending;
  {
    std::lock_guard<std::mutex> hold(shutdownThreadLock);
    if (!shutdownThread.joinable() || shutdownThread.get_id() == std::this_thread::get_id()) return;
    pending = std::move(shutdownThread);
  }
  pending.join();
}

bool MasterRoot::isOnCommandThread() {
  Thread* self = Thread::getCurrentThread();
  BaseCircularProcessor& processor = deferredDelegates.getProcessor();
  if (self == &processor) return true;
  HandedOffPool* pool = processor.getHandedOffPool();
  return pool && pool->isActive(self);
}

void MasterRoot::releaseServers() {
  if (httpServer) {
    // It hands the push-connections manager it served back out of the tree and deletes it.
    httpServer->shutdown();
    httpServer = Vexa::SharedPtr<HttpServer>();
  }
  if (sharedMemoryServer) {
    sharedMemoryServer->shutdown();
    sharedMemoryServer = Vexa::SharedPtr<SharedMemoryServer>();
  }
}

void MasterRoot::releaseLeftovers() {
  releaseServers();
  nodeSessions.uninitialize();
  deferredDelegates.stopAutoProcessing();
  deleteAllObjects();
}

Status MasterRoot::setState(const I32& newState) {
  if (!isCallerLocal()) return STATUS_FAILURE;
  if (state != 1 || newState != 2) return STATUS_FAILURE;
  bool askedOwner = false;
  {
    std::lock_guard<std::mutex> hold(shutdownThreadLock);
    if (ownerStop) {
      state = 2;
      ownerStop();
      askedOwner = true;
    }
  }
  if (askedOwner) {
    Log::warning("MasterRoot - shutdown asked: the running model ends first, then the root shuts down");
    return STATUS_SUCCESS;
  }
  if (!isOnCommandThread()) {
    state = 2;
    shutdown();
    return STATUS_SUCCESS;
  }
  // The shutdown stops and joins the thread this command runs on: it goes to a thread of its
  // own, which the next shutdown or the destructor joins. closedEvent tells when it is done.
  std::lock_guard<std::mutex> hold(shutdownThreadLock);
  // An earlier one ended this root's life already (a root started again after it).
  if (shutdownThread.joinable()) return STATUS_FAILURE;
  state = 2;
  shutdownThread = std::thread([this] { runShutdown(); });
  return STATUS_SUCCESS;
}

void MasterRoot::setOwnerStop(void (*stop)()) {
  std::lock_guard<std::mutex> hold(shutdownThreadLock);
  ownerStop = stop;
}

// ---------------------------------------------------------------- the rest

Status MasterRoot::getMaxActiveCommThreads(Integer& count) {
  int value = 0;
  Status status = HandedOffCircularProcessor::getMaxActiveCount(value);
  count = value;
  return status;
}

Status MasterRoot::getCurrentActiveCommThreads(Integer& count) {
  int value = 0;
  Status status = HandedOffCircularProcessor::getCurrentActiveCount(value);
  count = value;
  return status;
}

void MasterRoot::onModelResume(unsigned long long*) { simulationIsRunning = true; }

void MasterRoot::onModelPause(void*) { simulationIsRunning = false; }
