"""Reading bags that hold tamrix_ros messages.

rosbag rebuilds a message class from the definition text stored in the bag; the definition
texts of this package's stamped types (a wire contract, kept byte for byte) do not rebuild, so
`rosbag.Bag.read_messages()` gives objects without fields for them. `read_messages()` here
reads the raw bytes and deserialises them with this package's generated classes, and every
other type with the class rosbag builds, so each message comes back whole:

    from tamrix_ros import bag
    for topic, message, stamp in bag.read_messages("run.bag", topics=["/rover/gps/speed"]):
        print(stamp.to_sec(), message.header.frame_id, message.data)
"""

import rosbag

from tamrix_ros import msg as _msg


def own_classes():
    """The message classes of this package by datatype ("tamrix_ros/Float64Stamped", ...)."""
    classes = {}
    for name in dir(_msg):
        cls = getattr(_msg, name)
        datatype = getattr(cls, "_type", None)
        if isinstance(cls, type) and isinstance(datatype, str):
            classes[datatype] = cls
    return classes


def read_messages(bag, topics=None, start_time=None, end_time=None):
    """Yields (topic, message, time) for the messages of `bag` (a path or an open rosbag.Bag),
    as rosbag.Bag.read_messages does, with tamrix_ros types read by this package's classes.
    A tamrix_ros message recorded with another md5 than this package's raises ValueError
    naming its topic, rather than being read as something it is not."""
    own = own_classes()
    opened = isinstance(bag, str)
    reader = rosbag.Bag(bag) if opened else bag
    try:
        for topic, raw, stamp in reader.read_messages(topics=topics, start_time=start_time,
                                                      end_time=end_time, raw=True):
            datatype, data, md5, _, rebuilt = raw
            cls = own.get(datatype)
            if cls is None:
                cls = rebuilt
            elif cls._md5sum != md5:
                raise ValueError("%s: %s recorded with md5 %s, this package has %s"
                                 % (topic, datatype, md5, cls._md5sum))
            message = cls()
            message.deserialize(data)
            yield topic, message, stamp
    finally:
        if opened:
            reader.close()
