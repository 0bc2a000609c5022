# How the host stand-in learns that the server has rendered enough: it reads what the server
# shows, never waits a fixed time. This is the one place to change when the server reports its
# passes another way.
#
# Expected: the server's log (its standard output, or a log file it writes) has one line per
# finished full pass holding "Pass N:" with N counting from 1, as the renderer logs
# ("Pass 3: 12.40 ms (frame 13.1 ms)"). Fractional passes ("Fractional pass 1: ...") do not count.

module PassWatch
  DEFAULT_PATTERN = /\bPass (\d+):/

  # The number of finished passes the log text reports so far: the highest pass number seen.
  def self.passes_finished(log_text, pattern = DEFAULT_PATTERN)
    log_text.scan(pattern).map { |captures| Array(captures).first.to_i }.max || 0
  end

  # Follows a growing log file: each call reads what was added since the last one.
  class LogFollower
    def initialize(path, pattern = DEFAULT_PATTERN)
      @path = path
      @pattern = pattern
      @offset = 0
      @partial = +""
      @passes = 0
    end

    def passes
      return @passes unless File.exist?(@path)
      File.open(@path, "rb") do |file|
        file.seek(@offset)
        added = file.read.to_s
        @offset += added.bytesize
        text = @partial + added
        complete, _, @partial = text.rpartition("\n")
        @passes = [@passes, PassWatch.passes_finished(complete, @pattern)].max
      end
      @passes
    end
  end
end
