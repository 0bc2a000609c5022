#!/usr/bin/env ruby
# An independent client of the render session's wire format, written from the byte layouts alone:
# it says hello on the request port, sends a few messages, and reads one message from the back
# port. Prints one line per step; exits non-zero on the first surprise.
require 'socket'

port = Integer(ARGV.fetch(0))
MAGIC = [0x42, 0x49, 0x4E, 0x00].pack('C4')
KIND_HELLO, KIND_ACK, KIND_MESSAGE = 1, 2, 6
ACK_REQUESTED, QUEUE_FRONT, FLUSH_QUEUE = 2, 4, 8

def packet(kind, type, payload, flags)
  MAGIC + [payload.bytesize, kind, flags, type].pack('V4') + ("\0" * 32) + payload
end

def read_exactly(socket, count)
  data = ''.b
  while data.bytesize < count
    chunk = socket.read(count - data.bytesize)
    raise "connection closed after #{data.bytesize} of #{count} bytes" if chunk.nil? || chunk.empty?
    data << chunk
  end
  data
end

def read_packet(socket)
  header = read_exactly(socket, 52)
  raise 'bad magic' unless header[0, 4] == MAGIC
  length, kind, flags, type = header[4, 16].unpack('V4')
  [kind, type, flags, length.zero? ? ''.b : read_exactly(socket, length)]
end

def padded(text, size)
  text.b.ljust(size, "\0")
end

request = TCPSocket.new('127.0.0.1', port)
hello = [1000, 1002, 1, 2, 24].pack('V5') + padded('Wire Client', 256) + padded('Glintview For Hexloft', 256)
raise 'hello size' unless hello.bytesize == 532
request.write(packet(KIND_HELLO, 0, hello, ACK_REQUESTED | QUEUE_FRONT | FLUSH_QUEUE))
kind, type, flags, payload = read_packet(request)
raise "expected an Ack, got kind #{kind}" unless kind == KIND_ACK && type.zero? && flags.zero? && payload.empty?
puts 'hello acknowledged'

back = TCPSocket.new('127.0.0.1', port + 1)

request.write(packet(KIND_MESSAGE, 2, ''.b, 0))                        # SyncBegin
request.write(packet(KIND_MESSAGE, 19, [77].pack('V'), 0))             # RemoveMesh 77
request.write(packet(KIND_MESSAGE, 37, [640, -480].pack('l<2'), 0))    # ViewSize
request.write(packet(KIND_MESSAGE, 16, "1 10 100 1 0.501961 0 \n\0".b, ACK_REQUESTED)) # Fog
kind, = read_packet(request)
raise "expected an Ack for the fog, got kind #{kind}" unless kind == KIND_ACK
puts 'messages acknowledged'

kind, type, _flags, payload = read_packet(back)
raise "expected message 43, got kind #{kind} type #{type}" unless kind == KIND_MESSAGE && type == 43
puts "back channel #{type} #{payload.unpack1('C')}"
request.close
back.close
