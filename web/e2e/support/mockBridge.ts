// The stand-in for the bridge script that the back end injects into every window:
// the same `invoke` and `Channel`, answering from the test's side. Every call is
// recorded with its arguments as they would travel (a channel as its marker).
export const mockBridgeScript = `(() => {
  const calls = [];
  const channels = [];
  let stateChannel = null;
  let audioChannel = null;
  let fullState = null;
  let online = true;
  let audioDevices = ["Built-in microphone"];
  // Answers a test sets for other commands: {value} resolves, {error} rejects.
  const answers = {};
  class Channel {
    constructor(onmessage) {
      this.onmessage = onmessage || (() => {});
      this.id = channels.push(this);
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }
  const answer = (cmd) => {
    const given = answers[cmd];
    if ("pending" in given) return new Promise(() => {});
    return "error" in given ? Promise.reject(given.error) : Promise.resolve(given.value);
  };
  const invoke = (cmd, args = {}) => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    // A test's own answer comes first, for any command.
    if (cmd in answers) return answer(cmd);
    switch (cmd) {
      case "subscribe_to_new_app_state":
        // Later messages go to the newest subscription; it starts with the whole
        // state when the test has set one, as the back end's does.
        stateChannel = args.channel;
        if (fullState) {
          const channel = stateChannel;
          const first = JSON.parse(JSON.stringify(fullState));
          setTimeout(() => channel.onmessage({ FullState: first }), 0);
        }
        return Promise.resolve(null);
      case "listen_for_audio_data":
        audioChannel = args.channel;
        return Promise.resolve(null);
      case "check_online":
        return Promise.resolve(online);
      case "get_audio_devices":
        return Promise.resolve(audioDevices.slice());
      default:
        return Promise.resolve(null);
    }
  };
  Object.defineProperty(window, "__DRAVIK_INTERNALS__", { value: Object.freeze({ invoke, Channel }) });
  window.__mockIpc = {
    calls,
    subscribed: () => stateChannel !== null,
    send: (message) => stateChannel.onmessage(JSON.parse(JSON.stringify(message))),
    listening: () => audioChannel !== null,
    // One block of 16-bit samples, as the audio listener sends them.
    sendAudio: (block) => audioChannel.onmessage(block),
    // What check_online answers from now on.
    setOnline: (value) => {
      online = value;
    },
    // What get_audio_devices answers from now on.
    setAudioDevices: (names) => {
      audioDevices = names;
    },
    // The whole state that a new subscription receives first, from now on.
    setFullState: (state) => {
      fullState = state;
    },
    // What a command answers from now on: {value: ...} resolves, {error: ...} rejects,
    // {pending: true} never settles.
    setAnswer: (cmd, answer) => {
      answers[cmd] = answer;
    },
    events: () => calls.filter((call) => call.cmd === "event").map((call) => call.args.event),
  };
})();`;
