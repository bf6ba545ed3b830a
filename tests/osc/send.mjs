// Sends one OSC packet, written in osc-min's JSON form, to a UDP port on 127.0.0.1, then ends:
//   node send.mjs PORT '{"oscType":"bundle","timetag":[3900000000,0],"elements":[...]}'
import { createSocket } from "node:dgram";
import { toBuffer } from "osc-min";

const [port, packet] = process.argv.slice(2);
const bytes = toBuffer(JSON.parse(packet));
const socket = createSocket("udp4");
socket.send(bytes, Number(port), "127.0.0.1", (error) => {
  socket.close();
  if (error) {
    console.error(`cannot send to port ${port}: ${error.message}`);
    process.exitCode = 1;
  }
});
