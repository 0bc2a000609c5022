# The render server's ports on this machine: whether another program listens on them, and whether
# a given process is the one that does. Read from the kernel's socket tables, so asking changes
# nothing.

module Ports
  REQUEST = 7500
  BACK = 7501
  BOTH = [REQUEST, BACK].freeze

  # Addresses whose listener keeps the server from listening on 127.0.0.1, as the kernel's tables
  # write them: the loopback address and any address, in IPv4 and in IPv6 (plain and mapped).
  BLOCKING = %w[0100007F 00000000 00000000000000000000000000000000 0000000000000000FFFF00000100007F
                0000000000000000FFFF000000000000].freeze
  LISTEN = "0A"

  module_function

  # The sockets listening on `ports` where the server would listen, as [port, inode] pairs: both
  # tables are read once for all the ports.
  def listeners(ports = BOTH)
    %w[/proc/net/tcp /proc/net/tcp6].flat_map do |table|
      next [] unless File.readable?(table)
      File.readlines(table).drop(1).filter_map do |line|
        fields = line.split
        address, port = fields[1].to_s.split(":")
        next unless fields[3] == LISTEN && BLOCKING.include?(address)
        number = port.to_i(16)
        [number, fields[9].to_i] if ports.include?(number)
      end
    end
  end

  def held?(ports = BOTH)
    !listeners(ports).empty?
  end

  # Whether the process `pid` (of this user) holds the listening socket of every port in `ports`.
  def held_by?(pid, ports = BOTH)
    sockets = sockets_of(pid)
    table = listeners(ports)
    ports.all? { |port| table.any? { |number, inode| number == port && sockets.include?(inode) } }
  end

  # The socket inodes the process `pid` has open.
  def sockets_of(pid)
    Dir.glob("/proc/#{pid}/fd/*").filter_map do |fd|
      # As bytes: a file of the process may have a name that is no text of the locale.
      File.readlink(fd).b[/\Asocket:\[(\d+)\]\z/, 1]&.to_i
    rescue SystemCallError
      nil
    end
  end

  # Whether a process other than `pid` listens on one of the ports.
  def held_by_other?(pid, ports = BOTH)
    # A socket is open before it listens: read in this order, the server's own never looks foreign.
    listening = listeners(ports)
    own = sockets_of(pid)
    listening.any? { |_port, inode| !own.include?(inode) }
  end

  # Whether this system shows its socket tables.
  def observable?
    File.readable?("/proc/net/tcp") && File.directory?("/proc/self/fd")
  end

  # Waits up to `seconds` for the ports to come free (a server that just ended lets go of them in a
  # moment); whether they did.
  def wait_until_free(seconds, ports = BOTH)
    limit = Process.clock_gettime(Process::CLOCK_MONOTONIC) + seconds
    while held?(ports)
      return false if Process.clock_gettime(Process::CLOCK_MONOTONIC) > limit
      sleep 0.1
    end
    true
  end

  HELD_MESSAGE = "another program holds the render server's ports 127.0.0.1:#{REQUEST} and #{BACK} " \
                 "(one render server runs per machine)".freeze
end
