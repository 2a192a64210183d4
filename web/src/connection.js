// The page's one WebSocket to the simulator: the token comes from the
// address the simulator printed, and goes with the upgrade.
export function connect(onMessage, onLink) {
  const token = new URLSearchParams(location.search).get("token") || "";
  const url = `ws://${location.host}/ws?token=${encodeURIComponent(token)}`;
  let socket = null;
  const open = () => {
    socket = new WebSocket(url);
    socket.onopen = () => onLink(true);
    socket.onclose = () => {
      onLink(false);
      setTimeout(open, 1000);
    };
    socket.onmessage = (e) => onMessage(JSON.parse(e.data));
  };
  open();
  return (request) => {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(request));
  };
}
